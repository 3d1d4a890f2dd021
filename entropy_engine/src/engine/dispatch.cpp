/*
 * Gives each instruction set a name, and answers from one cached probe of the processor whether
 * kernels compiled for a set can run there.
 */
#include "engine/dispatch.hpp"

namespace kavor::engine {

std::string_view instruction_set_name(InstructionSet set) {
  switch (set) {
    case InstructionSet::avx2:
      return "avx2";
    case InstructionSet::avx512:
      return "avx512";
    case InstructionSet::avx512vbmi:
      return "avx512vbmi";
    case InstructionSet::portable:
      // Portable falls through to the shared return below, so a value outside the enumeration is
      // also named "portable".
      break;
  }
  return "portable";
}

CpuFeatures detect_cpu_features() {
  // Off x86-64 every field keeps its false default, leaving only the portable set supported.
  CpuFeatures features;
#if defined(__x86_64__)
  // These also check that the operating system saves the wider registers.
  __builtin_cpu_init();
  features.avx2 = __builtin_cpu_supports("avx2");
  features.avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                    __builtin_cpu_supports("avx512bw");
  // VBMI counts only on top of the full avx512 set, so avx512vbmi always implies avx512.
  features.avx512vbmi = features.avx512 && __builtin_cpu_supports("avx512vbmi");
#endif
  return features;
}

const CpuFeatures& cpu_features() {
  static const CpuFeatures features = detect_cpu_features();
  return features;
}

bool supports(const CpuFeatures& features, InstructionSet set) {
  switch (set) {
    case InstructionSet::avx2:
      return features.avx2;
    case InstructionSet::avx512:
      return features.avx512;
    case InstructionSet::avx512vbmi:
      return features.avx512vbmi;
    case InstructionSet::portable:
      return true;
  }
  // A value outside the enumeration is reported as unsupported.
  return false;
}

}  // namespace kavor::engine
