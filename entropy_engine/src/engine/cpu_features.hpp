#pragma once

// What the processor offers the engine's vector kernels. Each kernel is
// compiled for its own instruction set by function attribute and is called
// only when these say the processor has it.
namespace kavor::engine::cpu {

// AVX2: the four-lane SHA-512 and the 256-bit row projection.
inline bool has_avx2() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

// AVX-512 with 64-bit lanes in 512- and 256-bit registers: the SHA-512 kernel.
inline bool has_avx512_vl() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
#else
  return false;
#endif
}

// The same with byte and 16-bit lanes: the row projection and the draws.
inline bool has_avx512_bw_vl() {
#if defined(__x86_64__)
  return has_avx512_vl() && __builtin_cpu_supports("avx512bw");
#else
  return false;
#endif
}

}  // namespace kavor::engine::cpu
