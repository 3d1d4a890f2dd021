#pragma once

// How the engine picks its vector kernels, in one place.
//
// A kernel family is one job with one signature (compress SHA-512 lanes,
// project a row of symbols, draw a domain's words). Each family keeps an
// ordered table of its kernels, widest instruction set first and the
// portable kernel last; every row names its kernel, the instruction set it
// is compiled for and its entry point. The processor is asked once what it
// offers; a family's automatic choice is the first row the processor runs,
// taken once and kept. A kernel chosen by hand (tests, benchmarks, the run
// report) is handed out only through Kernel::entry, which answers nullptr
// for a kernel the processor lacks: no family ever substitutes another
// kernel for the one asked for.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kavor::engine {

// The instruction sets the kernels are compiled for, and what each needs
// from the processor (and from the operating system, which must save the
// registers):
//   portable  nothing beyond the baseline x86-64 (or any other) processor
//   avx2      AVX2: 256-bit integer vectors
//   avx512    AVX-512 F, VL and BW together: 512-bit vectors, the same
//             instructions on 256-bit registers, and 8- and 16-bit lanes
//   avx512vbmi  all of avx512 and VBMI: byte permutes across whole
//             registers
// Each vector kernel is compiled for its set by function attribute, so the
// rest of the program keeps the baseline instruction set. The attributes,
// one spelling per set:
#define KAVOR_TARGET_AVX2 gnu::target("avx2")
#define KAVOR_TARGET_AVX512 gnu::target("avx512f,avx512vl,avx512bw")
#define KAVOR_TARGET_AVX512VBMI gnu::target("avx512f,avx512vl,avx512bw,avx512vbmi")

enum class InstructionSet : std::uint8_t { portable, avx2, avx512, avx512vbmi };

std::string_view instruction_set_name(InstructionSet set);

// What the processor offers, by instruction set.
struct CpuFeatures {
  bool avx2 = false;
  bool avx512 = false;      // F, VL and BW all present and enabled
  bool avx512vbmi = false;  // those and VBMI
};

// Asks the processor.
CpuFeatures detect_cpu_features();
// Asked on the first call; every later call returns the same answer.
const CpuFeatures& cpu_features();

bool supports(const CpuFeatures& features, InstructionSet set);

// One row of a family's table.
template <class Fn>
class Kernel {
 public:
  constexpr Kernel(std::string_view name, InstructionSet set, Fn* function)
      : name_(name), set_(set), function_(function) {}

  constexpr std::string_view name() const { return name_; }
  constexpr InstructionSet instruction_set() const { return set_; }

  bool supported(const CpuFeatures& features = cpu_features()) const {
    return supports(features, set_);
  }

  // The kernel's entry point where the processor runs it; nullptr where it
  // does not.
  Fn* entry(const CpuFeatures& features = cpu_features()) const {
    return supported(features) ? function_ : nullptr;
  }

 private:
  std::string_view name_;
  InstructionSet set_;
  Fn* function_;
};

// What every table keeps to: names unique, instruction sets from the widest
// down, and the portable kernel last. Each family checks its table with it
// when it is compiled.
template <class Fn, std::size_t N>
constexpr bool well_formed_kernel_table(const Kernel<Fn> (&table)[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    for (std::size_t j = i + 1; j < N; ++j) {
      if (table[i].name() == table[j].name()) return false;
      if (table[i].instruction_set() < table[j].instruction_set()) return false;
    }
  }
  return N > 0 && table[N - 1].instruction_set() == InstructionSet::portable;
}

// The first row of an ordered table that the processor runs. Every table
// ends with its portable kernel, so there always is one.
template <class Fn, std::size_t N>
const Kernel<Fn>& best_kernel(const Kernel<Fn> (&table)[N],
                              const CpuFeatures& features = cpu_features()) {
  static_assert(N > 0);
  for (const Kernel<Fn>& kernel : table) {
    if (kernel.supported(features)) return kernel;
  }
  return table[N - 1];
}

// For a companion family (small kernels that serve a main kernel, such as
// the loads and stores of the SHA lanes): its row of the widest instruction
// set the processor runs that is not wider than the main kernel's, so that
// the two are used together. Every table ends with its portable row.
template <class Fn, std::size_t N>
Fn* companion_kernel(const Kernel<Fn> (&table)[N], InstructionSet main_set,
                     const CpuFeatures& features = cpu_features()) {
  for (const Kernel<Fn>& row : table) {
    if (row.instruction_set() <= main_set && row.supported(features)) return row.entry(features);
  }
  return table[N - 1].entry(features);
}

// For tests and benchmarks, which compare a family's kernels over whole
// runs: while it lives, the family's passes use the given kernel, which the
// processor must run (a kernel it lacks is refused by assertion, never
// replaced); the output never depends on it. Overrides nest; the engine is
// single-threaded. A family that offers one names the row in use (current)
// and the function that makes a row the one in use, with its companions
// (choose); until an override chooses, the family uses its best row.
template <class Fn, const Kernel<Fn>& (*current)(), void (*choose)(const Kernel<Fn>&)>
class KernelOverride {
 public:
  explicit KernelOverride(const Kernel<Fn>& kernel) : previous_(&current()) { choose(kernel); }
  ~KernelOverride() { choose(*previous_); }
  KernelOverride(const KernelOverride&) = delete;
  KernelOverride& operator=(const KernelOverride&) = delete;

 private:
  const Kernel<Fn>* previous_;
};

}  // namespace kavor::engine
