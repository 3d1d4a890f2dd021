#include "entropy_engine/fiber_projection.hpp"

#include <gtest/gtest.h>

#include <array>
#include <iterator>
#include <vector>

#include "engine/fiber_row_kernels.hpp"
#include "entropy_engine/types.hpp"
#include "kernel_variants.hpp"

namespace kavor::engine {
namespace {

using test_support::KernelName;
using test_support::KernelVariantTest;

TEST(FiberProjection, TrackBoundariesWithoutRotation) {
  struct Case {
    std::uint32_t symbol;
    std::uint32_t position;
  };
  const Case cases[] = {
      {0, 0},     {19, 0},     {20, 1},    {1399, 69},  {1400, 0}, {9799, 69},
      {9800, 0},  {49699, 69}, {49700, 0}, {50049, 69}, {1519, 0}, {1520, 1},
      {10369, 0}, {10370, 1},  {49704, 0}, {49705, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ct_fiber_50050(c.symbol, {0, 0, 0, 0}), c.position) << c.symbol;
    EXPECT_EQ(fiber_position_reference(c.symbol, {0, 0, 0, 0}), c.position) << c.symbol;
  }
}

TEST(FiberProjection, RotationOfTheSymbolsOwnTrackOnly) {
  struct Case {
    std::uint32_t symbol;
    TrackDescriptor r;
    std::uint32_t position;
  };
  const Case cases[] = {
      {0, {1, 0, 0, 0}, 69},
      {0, {1399, 0, 0, 0}, 0},
      {40, {20, 0, 0, 0}, 1},
      {40, {0, 8399, 39899, 349}, 2},
      {49700, {0, 0, 0, 349}, 0},
      {49700, {0, 0, 0, 5}, 69},
      {49700, {1399, 8399, 39899, 0}, 0},
      {1400, {0, 1, 0, 0}, 69},
      {9800, {0, 0, 570, 0}, 69},
      {9800 + 570, {0, 0, 570, 0}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ct_fiber_50050(c.symbol, c.r), c.position) << c.symbol;
    EXPECT_EQ(fiber_position_reference(c.symbol, c.r), c.position) << c.symbol;
  }
}

TEST(FiberProjection, ConstantTimeFormEqualsPlainFormForEverySymbol) {
  std::vector<TrackDescriptor> descriptors;
  // Rotations 0, 1, size - 1 and one inside, for every track, combined with
  // the other tracks at each of those values.
  for (int pick = 0; pick < 4; ++pick) {
    TrackDescriptor r{};
    for (std::size_t t = 0; t < 4; ++t) {
      const std::uint32_t size = FIBER_TRACKS[t].size;
      const std::uint32_t values[] = {0, 1, size - 1, size / 3 + 7};
      r[t] = static_cast<std::uint16_t>(values[pick]);
    }
    descriptors.push_back(r);
    for (std::size_t t = 0; t < 4; ++t) {
      TrackDescriptor mixed = r;
      mixed[t] = static_cast<std::uint16_t>(FIBER_TRACKS[t].size - 1 - r[t]);
      descriptors.push_back(mixed);
    }
  }
  // A few more spread by a simple multiplicative sequence.
  std::uint32_t x = 12345;
  for (int i = 0; i < 8; ++i) {
    TrackDescriptor r{};
    for (std::size_t t = 0; t < 4; ++t) {
      x = x * 1103515245U + 12345U;
      r[t] = static_cast<std::uint16_t>((x >> 8) % FIBER_TRACKS[t].size);
    }
    descriptors.push_back(r);
  }

  for (const TrackDescriptor& r : descriptors) {
    std::uint32_t mismatches = 0;
    for (std::uint32_t y = 0; y < ALPHABET_SIZE; ++y) {
      const std::uint32_t got = ct_fiber_50050(y, r);
      if (got != fiber_position_reference(y, r)) {
        if (mismatches++ < 3) ADD_FAILURE() << "symbol " << y << " -> " << got;
      }
    }
    EXPECT_EQ(mismatches, 0U) << r[0] << "," << r[1] << "," << r[2] << "," << r[3];
  }
}

TEST(FiberProjection, OutOfRangeInputsStillGiveAValidPosition) {
  // No caller passes these, but the result indexes a 70-entry table.
  const std::uint32_t symbols[] = {50050, 50051, 65535, 0x7fffffff, 0x80000000, 0xffffffff};
  const TrackDescriptor descriptors[] = {{0, 0, 0, 0}, {0xffff, 0xffff, 0xffff, 0xffff}};
  for (std::uint32_t y : symbols) {
    for (const TrackDescriptor& r : descriptors) EXPECT_LT(ct_fiber_50050(y, r), 70U) << y;
  }
  for (std::uint32_t y : {0U, 1399U, 9799U, 50049U}) {
    EXPECT_LT(ct_fiber_50050(y, {0xffff, 0xffff, 0xffff, 0xffff}), 70U) << y;
  }
}

// Every test runs once per row kernel.
class FiberRowKernels : public KernelVariantTest<FiberRowFn> {};

TEST_P(FiberRowKernels, MatchTheSingleProjection) {
  // Every symbol of the alphabet through every supported row kernel, each
  // column under its own descriptor (boundary rotations and a spread of
  // others). The symbols move to other columns from one descriptor row to the
  // next, so that a lane mix-up, a lost lane or a wrong half of a register
  // shows.
  std::uint32_t x = 2024;
  auto next = [&x] { return x = x * 1664525U + 1013904223U; };
  std::vector<std::array<TrackDescriptor, 64>> descriptor_rows(8);
  for (std::size_t row = 0; row < descriptor_rows.size(); ++row) {
    for (std::size_t j = 0; j < 64; ++j) {
      for (std::size_t t = 0; t < 4; ++t) {
        const std::uint32_t size = FIBER_TRACKS[t].size;
        const std::uint32_t pick = (row + j) % 4;
        const std::uint32_t value = pick == 0 ? 0 : pick == 1 ? size - 1 : (next() >> 8) % size;
        descriptor_rows[row][j][t] = static_cast<std::uint16_t>(value);
      }
    }
  }
  std::uint32_t mismatches = 0;
  for (std::size_t row = 0; row < descriptor_rows.size(); ++row) {
    const auto& descriptors = descriptor_rows[row];
    for (std::uint32_t base = 0; base < ALPHABET_SIZE; base += 64) {
      std::array<std::uint32_t, 64> symbols{};
      for (std::uint32_t j = 0; j < 64; ++j) {
        symbols[j] = (base + (5 * j + 11 * row) % 64) % ALPHABET_SIZE;
      }
      std::array<std::uint32_t, 64> got{};
      kernel()(symbols, descriptors, got);
      for (std::size_t j = 0; j < 64; ++j) {
        if (got[j] != ct_fiber_50050(symbols[j], descriptors[j]) && mismatches++ < 3) {
          ADD_FAILURE() << "symbol " << symbols[j] << " column " << j;
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0U);
}

TEST_P(FiberRowKernels, AreExactAtTheEdgesInEveryColumn) {
  // The places where a narrow or masked computation goes wrong: a rotated
  // offset of 0 and of size - 1 (with and without wrapping), one below and at
  // the thresholds k * width of the first, middle and last k, and the other
  // tracks' rotations at their extremes so that a wrong selection shows.
  // Every case visits every column.
  struct Case {
    std::uint32_t symbol;
    TrackDescriptor r;
  };
  std::vector<Case> cases;
  for (std::size_t t = 0; t < 4; ++t) {
    const FiberTrack& track = FIBER_TRACKS[t];
    std::vector<std::uint32_t> targets{0, track.size - 1};
    for (std::uint32_t k : {1U, 2U, 35U, 68U, 69U}) {
      targets.push_back(k * track.width - 1);
      targets.push_back(k * track.width);
    }
    for (std::uint32_t a : targets) {
      for (std::uint32_t rotation : {0U, 1U, track.size / 2, track.size - 1, track.size - 1 - a}) {
        TrackDescriptor r{};
        for (std::size_t other = 0; other < 4; ++other) {
          r[other] = static_cast<std::uint16_t>(FIBER_TRACKS[other].size - 1);
        }
        r[t] = static_cast<std::uint16_t>(rotation);
        cases.push_back({track.first + (a + rotation) % track.size, r});
      }
    }
  }
  for (std::size_t shift = 0; shift < cases.size(); ++shift) {
    std::array<std::uint32_t, 64> symbols{};
    std::array<TrackDescriptor, 64> descriptors{};
    for (std::size_t j = 0; j < 64; ++j) {
      const Case& c = cases[(j + shift) % cases.size()];
      symbols[j] = c.symbol;
      descriptors[j] = c.r;
    }
    std::array<std::uint32_t, 64> got{};
    kernel()(symbols, descriptors, got);
    for (std::size_t j = 0; j < 64; ++j) {
      ASSERT_EQ(got[j], fiber_position_reference(symbols[j], descriptors[j]))
          << "symbol " << symbols[j] << " column " << j;
    }
  }
}

TEST_P(FiberRowKernels, DivideEveryOffsetOfEveryTrack) {
  // Without rotation the offset in the track is the symbol's own, so the
  // whole alphabet in order takes every offset of every track through the
  // kernel's multiply and shift once.
  const std::array<TrackDescriptor, 64> descriptors{};
  std::uint32_t mismatches = 0;
  for (std::uint32_t base = 0; base < ALPHABET_SIZE; base += 64) {
    std::array<std::uint32_t, 64> symbols{};
    for (std::uint32_t j = 0; j < 64; ++j) symbols[j] = (base + j) % ALPHABET_SIZE;
    std::array<std::uint32_t, 64> got{};
    kernel()(symbols, descriptors, got);
    for (std::size_t j = 0; j < 64; ++j) {
      if (got[j] != fiber_position_reference(symbols[j], descriptors[j]) && mismatches++ < 3) {
        ADD_FAILURE() << "symbol " << symbols[j] << " -> " << got[j];
      }
    }
  }
  EXPECT_EQ(mismatches, 0U);
}

TEST_P(FiberRowKernels, OutOfRangeInputsStillGiveAValidPosition) {
  // As for the single projection: symbols outside the alphabet, and
  // rotations outside their tracks that carry the offset far past the track.
  const std::uint32_t symbols[] = {0,     1399,  9799,       49699,      50049,     50050,
                                   65535, 65536, 0x7fffffff, 0x80000000, 0xffffffff};
  std::array<std::uint32_t, 64> row{};
  std::array<TrackDescriptor, 64> descriptors{};
  for (std::size_t j = 0; j < 64; ++j) {
    row[j] = symbols[j % std::size(symbols)];
    const auto rotation = static_cast<std::uint16_t>(j % 2 == 0 ? 0xffff : 0x8000 + 7 * j);
    descriptors[j] = {rotation, rotation, rotation, rotation};
  }
  std::array<std::uint32_t, 64> got{};
  kernel()(row, descriptors, got);
  for (std::size_t j = 0; j < 64; ++j) EXPECT_LT(got[j], 70U) << "symbol " << row[j];
}

INSTANTIATE_TEST_SUITE_P(Kernels, FiberRowKernels, testing::ValuesIn(FIBER_ROW_KERNELS),
                         KernelName{});

// The row projection the engine calls is the best kernel this processor
// runs.
TEST(FiberProjection, TheRowProjectionIsTheBestKernel) {
  std::array<std::uint32_t, 64> symbols{};
  std::array<TrackDescriptor, 64> descriptors{};
  for (std::uint32_t j = 0; j < 64; ++j) {
    symbols[j] = j * 781;
    descriptors[j] = {static_cast<std::uint16_t>(j * 21), static_cast<std::uint16_t>(j * 131),
                      static_cast<std::uint16_t>(j * 623), static_cast<std::uint16_t>(j * 5)};
  }
  std::array<std::uint32_t, 64> automatic{};
  std::array<std::uint32_t, 64> best{};
  ct_fiber_50050_columns(symbols, descriptors, automatic);
  best_kernel(FIBER_ROW_KERNELS).entry()(symbols, descriptors, best);
  EXPECT_EQ(automatic, best);
  for (std::size_t j = 0; j < 64; ++j) {
    EXPECT_EQ(automatic[j], fiber_position_reference(symbols[j], descriptors[j])) << j;
  }
}

}  // namespace
}  // namespace kavor::engine
