#pragma once

#include <array>
#include <cstdint>

#include "engine/dispatch.hpp"
#include "entropy_engine/fiber_projection.hpp"
#include "entropy_engine/types.hpp"

namespace kavor::engine {

using FiberRow = std::array<std::uint32_t, DOMAIN_COLUMNS>;
using FiberRowDescriptors = std::array<TrackDescriptor, DOMAIN_COLUMNS>;

// The kernel family behind ct_fiber_50050_columns: out[j] is
// ct_fiber_50050(y[j], r[j]) for every column j, with the same guarantee of
// no branch, no division and no address that depends on a symbol or a
// rotation.
using FiberRowFn = void(const FiberRow& y, const FiberRowDescriptors& r, FiberRow& out);

// The kernels, declared by the family's signature.
namespace fiber_row_kernels {
// 16-bit lanes in 512-bit vectors, a whole row in two registers, as
// straight-line code.
FiberRowFn project_row_avx512;
// The portable kernel's plain vector code, compiled for 256-bit vectors:
// eight 32-bit lanes.
FiberRowFn project_row_avx2;
// Plain C++ over vectors of four 32-bit lanes, for the baseline processor.
FiberRowFn project_row_portable;
}  // namespace fiber_row_kernels

inline constexpr Kernel<FiberRowFn> FIBER_ROW_KERNELS[] = {
#if defined(__x86_64__)
    {"avx512", InstructionSet::avx512, fiber_row_kernels::project_row_avx512},
    {"avx2", InstructionSet::avx2, fiber_row_kernels::project_row_avx2},
#endif
    {"portable", InstructionSet::portable, fiber_row_kernels::project_row_portable},
};
static_assert(well_formed_kernel_table(FIBER_ROW_KERNELS));

// The same mapping as ct_fiber_50050 written plainly, with branches and a
// division: the reference the constant-time forms are checked against.
std::uint32_t fiber_position_reference(std::uint32_t y, const TrackDescriptor& r);

}  // namespace kavor::engine
