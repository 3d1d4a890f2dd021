#pragma once

// What the instruction check inspects, as a program linked against the
// engine prints it: one line per function,
//
//   <name> <instruction set> <address>
//
// The program is linked at fixed addresses (not position-independent), so
// each address is also where objdump lists the function. The rows come from
// the kernel families' own tables; nothing is found by its name.

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "engine/dispatch.hpp"

namespace kavor::test_support {

template <class Fn>
void list_function(std::string_view name, engine::InstructionSet set, Fn* function) {
  std::printf("%.*s %.*s %016" PRIxPTR "\n", static_cast<int>(name.size()), name.data(),
              static_cast<int>(engine::instruction_set_name(set).size()),
              engine::instruction_set_name(set).data(), reinterpret_cast<std::uintptr_t>(function));
}

// Every row of a table, named <family>/<kernel>, whether or not this
// processor runs it: only addresses are taken, nothing is called.
template <class Fn, std::size_t N>
void list_kernels(std::string_view family, const engine::Kernel<Fn> (&table)[N]) {
  constexpr engine::CpuFeatures EVERY_FEATURE{.avx2 = true, .avx512 = true, .avx512vbmi = true};
  for (const engine::Kernel<Fn>& kernel : table) {
    list_function(std::string(family) + "/" + std::string(kernel.name()), kernel.instruction_set(),
                  kernel.entry(EVERY_FEATURE));
  }
}

}  // namespace kavor::test_support
