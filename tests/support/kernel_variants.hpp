#pragma once

// One variant suite per kernel family: a value-parameterised fixture run
// once for every row of the family's table, each named after its kernel
// (Kernels/<Suite>.<Test>/<kernel>). A kernel the processor lacks shows as
// SKIPPED with its name and what it needs, so the test log says which
// kernels ran here. A family's suite is
//
//   class MyFamily : public KernelVariantTest<MyFamilyFn> {};
//   TEST_P(MyFamily, ...) { kernel()(...); }
//   INSTANTIATE_TEST_SUITE_P(Kernels, MyFamily, testing::ValuesIn(MY_FAMILY_KERNELS),
//                            KernelName{});
//
// Adding a kernel to a family's table adds its runs here; nothing in the
// tests lists the kernels.

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "engine/dispatch.hpp"

namespace kavor::engine {

// How a row shows in gtest's messages.
template <class Fn>
void PrintTo(const Kernel<Fn>& kernel, std::ostream* out) {
  *out << kernel.name();
}

}  // namespace kavor::engine

namespace kavor::test_support {

template <class Fn>
class KernelVariantTest : public testing::TestWithParam<engine::Kernel<Fn>> {
 protected:
  void SetUp() override {
    const engine::Kernel<Fn>& kernel = this->GetParam();
    if (!kernel.supported()) {
      GTEST_SKIP() << "kernel " << kernel.name() << " needs "
                   << engine::instruction_set_name(kernel.instruction_set())
                   << ", which this processor does not offer";
    }
  }

  // The kernel under test; SetUp has made sure the processor runs it.
  Fn* kernel() const { return this->GetParam().entry(); }
};

// The same for a family whose automatic choice a scoped override can
// replace for a while (Override, constructed from a row): the kernel under
// test is also the one the engine's own code uses while each test runs.
template <class Fn, class Override>
class KernelOverrideTest : public KernelVariantTest<Fn> {
 protected:
  void SetUp() override {
    KernelVariantTest<Fn>::SetUp();
    if (!this->IsSkipped()) override_.emplace(this->GetParam());
  }
  void TearDown() override { override_.reset(); }

 private:
  std::optional<Override> override_;
};

// Names each instantiation after its kernel.
struct KernelName {
  template <class Fn>
  std::string operator()(const testing::TestParamInfo<engine::Kernel<Fn>>& info) const {
    return std::string(info.param.name());
  }
};

}  // namespace kavor::test_support
