// The block of a domain's draws: the vector kernel against the portable one.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

// The draws are internal to the engine; their header is reached by path.
#include "engine/domain_draws.hpp"
#include "entropy_engine/derivation_stream.hpp"

namespace kavor::engine {
namespace {

using Block = std::array<std::uint8_t, DOMAIN_DRAW_BYTES>;
constexpr std::size_t DRAWS = DOMAIN_DRAW_BYTES / 4;
constexpr std::array<std::uint32_t, 5> BOUNDS{FIBER_TRACKS[0].size, FIBER_TRACKS[1].size,
                                              FIBER_TRACKS[2].size, FIBER_TRACKS[3].size,
                                              ALPHABET_SIZE};
constexpr std::uint32_t LARGEST = std::numeric_limits<std::uint32_t>::max();

std::uint32_t zone(std::size_t draw) {
  return static_cast<std::uint32_t>(draw_zone(BOUNDS[draw % 5]));
}

void set_word(Block& block, std::size_t draw, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) {
    block[4 * draw + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

std::uint32_t word_at(const Block& block, std::size_t draw) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t{block[4 * draw + i]} << (8 * i);
  return value;
}

struct Draws {
  bool accepted = false;
  std::array<TrackDescriptor, DOMAIN_COLUMNS> tracks{};
  std::array<std::uint32_t, DOMAIN_COLUMNS> symbols{};
};

Draws run(DomainDrawKernel kernel, const Block& block) {
  Draws draws;
  // Stale outputs must not survive: every one is written.
  for (TrackDescriptor& d : draws.tracks) d.fill(0xbeef);
  draws.symbols.fill(0xdeadbeef);
  draws.accepted = draw_domain_words(kernel, block, draws.tracks, draws.symbols);
  return draws;
}

std::uint32_t output(const Draws& draws, std::size_t draw) {
  const std::size_t column = draw / 5;
  return draw % 5 == 4 ? draws.symbols[column] : draws.tracks[column][draw % 5];
}

class DomainDrawsTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!domain_draw_kernel_supported(DomainDrawKernel::avx512)) {
      GTEST_SKIP() << "no AVX-512F/BW/VL on this processor: the portable kernel is the only one";
    }
  }

  // Both kernels give the same answer and the same outputs, the outputs
  // being each word modulo its bound whether or not the block is accepted.
  static void expect_kernels_agree(const Block& block, bool accepted) {
    const Draws portable = run(DomainDrawKernel::portable, block);
    EXPECT_EQ(portable.accepted, accepted);
    const Draws vector = run(DomainDrawKernel::avx512, block);
    EXPECT_EQ(vector.accepted, accepted);
    for (std::size_t draw = 0; draw < DRAWS; ++draw) {
      const std::uint32_t x = word_at(block, draw);
      const std::uint32_t expected = x % BOUNDS[draw % 5];
      ASSERT_EQ(output(portable, draw), expected) << "draw " << draw << " word " << x;
      ASSERT_EQ(output(vector, draw), expected) << "draw " << draw << " word " << x;
    }
  }
};

TEST_F(DomainDrawsTest, RandomBlocksAgree) {
  std::mt19937 generator(20240607);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 2000; ++round) {
    Block block{};
    for (std::uint8_t& b : block) b = static_cast<std::uint8_t>(byte(generator));
    bool accepted = true;
    for (std::size_t draw = 0; draw < DRAWS; ++draw) {
      const std::uint32_t x = word_at(block, draw);
      accepted = accepted && x < zone(draw);
    }
    expect_kernels_agree(block, accepted);
    if (HasFatalFailure()) return;
  }
}

// One word at or just below its zone's edge, or at the top, at every place
// of the block (so in every lane of every register); the other words are the
// largest each bound accepts.
TEST_F(DomainDrawsTest, OneWordInItsZoneRejectsTheBlock) {
  Block accepted_block{};
  for (std::size_t draw = 0; draw < DRAWS; ++draw) set_word(accepted_block, draw, zone(draw) - 1);
  expect_kernels_agree(accepted_block, true);

  struct Case {
    const char* name;
    std::uint32_t (*word)(std::size_t draw);
    bool accepted;
  };
  const Case cases[] = {
      {"zone - 1", [](std::size_t draw) { return zone(draw) - 1; }, true},
      {"zone", [](std::size_t draw) { return zone(draw); }, false},
      {"zone + 1", [](std::size_t draw) { return zone(draw) + 1; }, false},
      {"2^32 - 1", [](std::size_t /*draw*/) { return LARGEST; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t draw = 0; draw < DRAWS; ++draw) {
      Block block = accepted_block;
      set_word(block, draw, c.word(draw));
      SCOPED_TRACE(draw);
      expect_kernels_agree(block, c.accepted);
      if (HasFatalFailure()) return;
    }
  }
}

// Words next to multiples of their bound, where a quotient that is one off
// shows, from the smallest to the largest below 2^32, and the zone's edges.
TEST_F(DomainDrawsTest, WordsNearMultiplesOfTheBound) {
  std::mt19937 generator(7);
  std::array<std::vector<std::uint32_t>, 5> values;
  for (std::size_t d = 0; d < 5; ++d) {
    const std::uint64_t b = BOUNDS[d];
    const std::uint64_t top = LARGEST / b;  // the largest multiple below 2^32
    std::vector<std::uint64_t> multiples{1, 2, 3, 255, 65535, 65536, top / 2, top - 1, top};
    std::uniform_int_distribution<std::uint64_t> any(1, top);
    for (int i = 0; i < 200; ++i) multiples.push_back(any(generator));
    std::vector<std::uint32_t>& v = values[d];
    v = {0,
         1,
         static_cast<std::uint32_t>(draw_zone(BOUNDS[d]) - 1),
         static_cast<std::uint32_t>(draw_zone(BOUNDS[d])),
         LARGEST,
         1U << 31,
         (1U << 31) - 1};
    for (const std::uint64_t k : multiples) {
      for (const std::uint64_t x : {k * b - 1, k * b, k * b + 1}) {
        if (x <= LARGEST) v.push_back(static_cast<std::uint32_t>(x));
      }
    }
  }
  // Every value at every column: block s puts value (c + s) of the list in
  // column c.
  std::size_t longest = 0;
  for (const std::vector<std::uint32_t>& v : values) longest = std::max(longest, v.size());
  for (std::size_t s = 0; s < longest; ++s) {
    Block block{};
    bool accepted = true;
    for (std::size_t draw = 0; draw < DRAWS; ++draw) {
      const std::vector<std::uint32_t>& v = values[draw % 5];
      const std::uint32_t x = v[(draw / 5 + s) % v.size()];
      set_word(block, draw, x);
      accepted = accepted && x < zone(draw);
    }
    expect_kernels_agree(block, accepted);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace kavor::engine
