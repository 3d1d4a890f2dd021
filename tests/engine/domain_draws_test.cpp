// The draws of a domain from its stream bytes, through every kernel: each
// word modulo its bound, and the answer whether any lay in its rejection
// zone, computed here word by word.
#include "engine/domain_draws.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "entropy_engine/byte_order.hpp"
#include "entropy_engine/derivation_stream.hpp"
#include "kernel_variants.hpp"

namespace kavor::engine {
namespace {

// The stream bytes one domain's draws read.
using DrawBytes = std::array<std::uint8_t, DOMAIN_DRAW_BYTES>;
constexpr std::size_t DRAWS = DOMAIN_DRAW_BYTES / 4;
constexpr std::array<std::uint32_t, 5> BOUNDS{FIBER_TRACKS[0].size, FIBER_TRACKS[1].size,
                                              FIBER_TRACKS[2].size, FIBER_TRACKS[3].size,
                                              ALPHABET_SIZE};
constexpr std::uint32_t LARGEST = std::numeric_limits<std::uint32_t>::max();

std::uint32_t zone(std::size_t draw) {
  return static_cast<std::uint32_t>(draw_zone(BOUNDS[draw % 5]));
}

void set_word(DrawBytes& bytes, std::size_t draw, std::uint32_t value) {
  store_le32(bytes.data() + 4 * draw, value);
}

std::uint32_t word_at(const DrawBytes& bytes, std::size_t draw) {
  return load_le32(bytes.data() + 4 * draw);
}

struct Draws {
  bool accepted = false;
  std::array<TrackDescriptor, DOMAIN_COLUMNS> tracks{};
  std::array<std::uint32_t, DOMAIN_COLUMNS> symbols{};
};

Draws run(DomainDrawFn* kernel, const DrawBytes& bytes) {
  Draws draws;
  // Stale outputs must not survive: every one is written.
  for (TrackDescriptor& d : draws.tracks) d.fill(0xbeef);
  draws.symbols.fill(0xdeadbeef);
  draws.accepted = kernel(bytes, draws.tracks, draws.symbols);
  return draws;
}

std::uint32_t output(const Draws& draws, std::size_t draw) {
  const std::size_t column = draw / 5;
  return draw % 5 == 4 ? draws.symbols[column] : draws.tracks[column][draw % 5];
}

// Every test runs once per kernel.
class DomainDrawKernels : public test_support::KernelVariantTest<DomainDrawFn> {
 protected:
  // The kernel gives the expected answer, and the outputs are each word
  // modulo its bound whether or not the bytes are accepted.
  void expect_draws(const DrawBytes& bytes, bool accepted) const {
    const Draws draws = run(kernel(), bytes);
    EXPECT_EQ(draws.accepted, accepted);
    for (std::size_t draw = 0; draw < DRAWS; ++draw) {
      const std::uint32_t x = word_at(bytes, draw);
      ASSERT_EQ(output(draws, draw), x % BOUNDS[draw % 5]) << "draw " << draw << " word " << x;
    }
  }
};

TEST_P(DomainDrawKernels, RandomBytes) {
  std::mt19937 generator(20240607);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 2000; ++round) {
    DrawBytes bytes{};
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(byte(generator));
    bool accepted = true;
    for (std::size_t draw = 0; draw < DRAWS; ++draw) {
      const std::uint32_t x = word_at(bytes, draw);
      accepted = accepted && x < zone(draw);
    }
    expect_draws(bytes, accepted);
    if (HasFatalFailure()) return;
  }
}

// One word at or just below its zone's edge, or at the top, at every place
// of the bytes (so in every lane of every register); the other words are the
// largest each bound accepts.
TEST_P(DomainDrawKernels, OneWordInItsZoneRejectsTheBytes) {
  DrawBytes accepted_bytes{};
  for (std::size_t draw = 0; draw < DRAWS; ++draw) set_word(accepted_bytes, draw, zone(draw) - 1);
  expect_draws(accepted_bytes, true);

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
      DrawBytes bytes = accepted_bytes;
      set_word(bytes, draw, c.word(draw));
      SCOPED_TRACE(draw);
      expect_draws(bytes, c.accepted);
      if (HasFatalFailure()) return;
    }
  }
}

// Words next to multiples of their bound, where a quotient that is one off
// shows, from the smallest to the largest below 2^32, and the zone's edges.
TEST_P(DomainDrawKernels, WordsNearMultiplesOfTheBound) {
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
  // Every value at every column: round s puts value (c + s) of the list in
  // column c.
  std::size_t longest = 0;
  for (const std::vector<std::uint32_t>& v : values) longest = std::max(longest, v.size());
  for (std::size_t s = 0; s < longest; ++s) {
    DrawBytes bytes{};
    bool accepted = true;
    for (std::size_t draw = 0; draw < DRAWS; ++draw) {
      const std::vector<std::uint32_t>& v = values[draw % 5];
      const std::uint32_t x = v[(draw / 5 + s) % v.size()];
      set_word(bytes, draw, x);
      accepted = accepted && x < zone(draw);
    }
    expect_draws(bytes, accepted);
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, DomainDrawKernels, testing::ValuesIn(DOMAIN_DRAW_KERNELS),
                         test_support::KernelName{});

}  // namespace
}  // namespace kavor::engine
