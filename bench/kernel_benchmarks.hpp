#pragma once

#include <benchmark/benchmark.h>

#include <string>

#include "engine/dispatch.hpp"

// One benchmark per row of a kernel family's table, named <name>/<kernel>.
// A kernel the processor lacks is listed and skipped with its name. `body`
// runs the benchmark with the kernel's entry point; `configure` adds the
// arguments to each.
template <class Fn, std::size_t N, class Body, class Configure>
bool register_kernel_benchmarks(const std::string& name,
                                const kavor::engine::Kernel<Fn> (&table)[N], Body body,
                                Configure configure) {
  for (const kavor::engine::Kernel<Fn>& kernel : table) {
    configure(benchmark::RegisterBenchmark(
        (name + "/" + std::string(kernel.name())).c_str(),
        [&kernel, body](benchmark::State& state) {
          if (!kernel.supported()) {
            state.SkipWithError(
                ("kernel " + std::string(kernel.name()) + " is not supported by this processor")
                    .c_str());
            return;
          }
          body(state, kernel);
        }));
  }
  return true;
}
