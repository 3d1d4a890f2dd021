// The choice of kernels: what each instruction set needs, the automatic
// choice as the first row a processor runs, and a kernel chosen by hand
// handed out only where the processor runs it. Processors are described
// here, so every case holds on any machine.
#include "engine/dispatch.hpp"

#include <gtest/gtest.h>

#include "engine/domain_draws.hpp"
#include "engine/fiber_row_kernels.hpp"
#include "engine/permutation_row_kernels.hpp"
#include "engine/position_draws.hpp"
#include "engine/sha256_lanes.hpp"
#include "engine/sha512_lanes.hpp"

namespace kavor::engine {
namespace {

constexpr CpuFeatures BASELINE{};
constexpr CpuFeatures AVX2_ONLY{.avx2 = true, .avx512 = false, .avx512vbmi = false};
constexpr CpuFeatures AVX512_ONLY{.avx2 = true, .avx512 = true, .avx512vbmi = false};
constexpr CpuFeatures EVERYTHING{.avx2 = true, .avx512 = true, .avx512vbmi = true};

TEST(Dispatch, EachInstructionSetNeedsItsFeature) {
  struct Case {
    CpuFeatures features;
    bool avx2;
    bool avx512;
    bool avx512vbmi;
  };
  const Case cases[] = {
      {BASELINE, false, false, false},
      {AVX2_ONLY, true, false, false},
      {{.avx2 = false, .avx512 = true, .avx512vbmi = false}, false, true, false},
      {AVX512_ONLY, true, true, false},
      {EVERYTHING, true, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(supports(c.features, InstructionSet::portable));
    EXPECT_EQ(supports(c.features, InstructionSet::avx2), c.avx2);
    EXPECT_EQ(supports(c.features, InstructionSet::avx512), c.avx512);
    EXPECT_EQ(supports(c.features, InstructionSet::avx512vbmi), c.avx512vbmi);
  }
}

TEST(Dispatch, TheProcessorIsAskedOnce) {
  const CpuFeatures& first = cpu_features();
  EXPECT_EQ(&first, &cpu_features());
  const CpuFeatures asked = detect_cpu_features();
  EXPECT_EQ(first.avx2, asked.avx2);
  EXPECT_EQ(first.avx512, asked.avx512);
  EXPECT_EQ(first.avx512vbmi, asked.avx512vbmi);
  // VBMI is only ever offered together with the rest of AVX-512.
  EXPECT_TRUE(!asked.avx512vbmi || asked.avx512);
}

// For every family: the automatic choice is the first row the described
// processor runs, and a row it does not run yields no entry point at all.
template <class Fn, std::size_t N>
void expect_choices(const Kernel<Fn> (&table)[N]) {
  for (const CpuFeatures& features : {BASELINE, AVX2_ONLY, AVX512_ONLY, EVERYTHING}) {
    const Kernel<Fn>& best = best_kernel(table, features);
    ASSERT_TRUE(best.supported(features));
    for (const Kernel<Fn>& kernel : table) {
      if (&kernel == &best) break;
      EXPECT_FALSE(kernel.supported(features)) << kernel.name() << " is ahead of " << best.name();
    }
    for (const Kernel<Fn>& kernel : table) {
      Fn* const entry = kernel.entry(features);
      if (kernel.supported(features)) {
        EXPECT_NE(entry, nullptr) << kernel.name();
      } else {
        EXPECT_EQ(entry, nullptr) << kernel.name();
      }
    }
  }
  EXPECT_EQ(best_kernel(table, BASELINE).instruction_set(), InstructionSet::portable);
  EXPECT_EQ(&best_kernel(table, EVERYTHING), &table[0]);
}

TEST(Dispatch, EveryFamilyChoosesTheFirstRowItRuns) {
  expect_choices(SHA512_COMPRESS_KERNELS);
  expect_choices(SHA512_STORE_KERNELS);
  expect_choices(SHA512_LOAD_KERNELS);
  expect_choices(SHA512_COUNTER_PREFIX_KERNELS);
  expect_choices(SHA512_COUNTER_KERNELS);
  expect_choices(SHA256_COMPRESS_KERNELS);
  expect_choices(SHA256_LOAD_KERNELS);
  expect_choices(FIBER_ROW_KERNELS);
  expect_choices(DOMAIN_DRAW_KERNELS);
  expect_choices(POSITION_DRAW_KERNELS);
  expect_choices(PERMUTATION_ROW_KERNELS);
}

// The tables' own rules, checked when each family is compiled, refuse a
// table out of order, with a name twice or without its portable kernel.
void kernel_a(int /*unused*/) {}
void kernel_b(int /*unused*/) {}
void kernel_c(int /*unused*/) {}

TEST(Dispatch, TablesAreCheckedForTheirOrder) {
  constexpr Kernel<void(int)> GOOD[] = {{"avx512", InstructionSet::avx512, kernel_a},
                                        {"avx2", InstructionSet::avx2, kernel_b},
                                        {"portable", InstructionSet::portable, kernel_a}};
  constexpr Kernel<void(int)> NARROW_FIRST[] = {{"avx2", InstructionSet::avx2, kernel_b},
                                                {"avx512", InstructionSet::avx512, kernel_a},
                                                {"portable", InstructionSet::portable, kernel_a}};
  constexpr Kernel<void(int)> NAME_TWICE[] = {{"fast", InstructionSet::avx2, kernel_b},
                                              {"fast", InstructionSet::portable, kernel_a}};
  constexpr Kernel<void(int)> NO_PORTABLE[] = {{"avx2", InstructionSet::avx2, kernel_b}};
  static_assert(well_formed_kernel_table(GOOD));
  static_assert(!well_formed_kernel_table(NARROW_FIRST));
  static_assert(!well_formed_kernel_table(NAME_TWICE));
  static_assert(!well_formed_kernel_table(NO_PORTABLE));
  EXPECT_EQ(&best_kernel(GOOD, AVX2_ONLY), &GOOD[1]);
}

// A companion row goes with its main kernel: the widest the processor runs
// that is not wider than the main kernel's set.
TEST(Dispatch, CompanionsFollowTheMainKernel) {
  constexpr Kernel<void(int)> COMPANIONS[] = {{"avx512", InstructionSet::avx512, kernel_a},
                                              {"avx2", InstructionSet::avx2, kernel_b},
                                              {"portable", InstructionSet::portable, kernel_c}};
  struct Case {
    InstructionSet main;
    CpuFeatures features;
    void (*expected)(int);
  };
  const Case cases[] = {
      {InstructionSet::avx512, EVERYTHING, kernel_a},
      {InstructionSet::avx512, AVX2_ONLY, kernel_b},
      {InstructionSet::avx2, EVERYTHING, kernel_b},
      {InstructionSet::portable, EVERYTHING, kernel_c},
      {InstructionSet::avx512vbmi, AVX512_ONLY, kernel_a},
      {InstructionSet::avx2, BASELINE, kernel_c},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(companion_kernel(COMPANIONS, c.main, c.features), c.expected)
        << instruction_set_name(c.main);
  }
}

}  // namespace
}  // namespace kavor::engine
