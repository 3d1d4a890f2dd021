#pragma once

#include <array>
#include <cstdint>

#include "engine/dispatch.hpp"
#include "entropy_engine/ct_permutation.hpp"
#include "entropy_engine/types.hpp"

namespace kavor::engine {

// A row of fiber positions, one byte per column.
using PositionRow = std::array<std::uint8_t, DOMAIN_COLUMNS>;

// The kernel family behind the permutation of a row: out[k] is
// permutation[in[k]] for every column, for positions below 70. No branch and
// no address depends on the permutation or a position.
using PermutationRowFn = void(const FiberPermutation& permutation, const PositionRow& in,
                              PositionRow& out);

// The kernels, declared by the family's signature.
namespace permutation_row_kernels {
// The whole row in one 512-bit register, looked up in the whole table at
// once by a two-register byte permute.
PermutationRowFn permute_row_avx512vbmi;
// Every column compared with every position in vectors of sixteen bytes;
// the matching entry is kept through an all-ones mask.
PermutationRowFn permute_row_portable;
}  // namespace permutation_row_kernels

inline constexpr Kernel<PermutationRowFn> PERMUTATION_ROW_KERNELS[] = {
#if defined(__x86_64__)
    {"avx512vbmi", InstructionSet::avx512vbmi, permutation_row_kernels::permute_row_avx512vbmi},
#endif
    {"portable", InstructionSet::portable, permutation_row_kernels::permute_row_portable},
};
static_assert(well_formed_kernel_table(PERMUTATION_ROW_KERNELS));

}  // namespace kavor::engine
