// Fiber positions from single stream bytes, through every kernel, against
// the draws taken here byte by byte.
#include "engine/position_draws.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "entropy_engine/derivation_stream.hpp"
#include "kernel_variants.hpp"

namespace kavor::engine {
namespace {

// What the draws give, read one byte at a time: the positions and the bytes
// they took, or nothing taken when the bytes run out.
struct Expected {
  std::size_t used = 0;
  Positions positions{};
};

Expected draw_by_hand(const std::vector<std::uint8_t>& bytes) {
  Expected expected;
  std::size_t taken = 0;
  for (std::size_t i = 0; i < bytes.size() && taken < DOMAIN_COLUMNS; ++i) {
    if (bytes[i] > 209) continue;
    expected.positions[taken++] = bytes[i] % 70;
    if (taken == DOMAIN_COLUMNS) expected.used = i + 1;
  }
  return expected;
}

class PositionDrawKernels : public test_support::KernelVariantTest<PositionDrawFn> {
 protected:
  void expect_draws(const std::vector<std::uint8_t>& bytes, const char* what) {
    const Expected expected = draw_by_hand(bytes);
    Positions out;
    out.fill(0xdeadbeef);
    const std::size_t used = kernel()(bytes, out);
    ASSERT_EQ(used, expected.used) << what << ", " << bytes.size() << " bytes";
    if (used != 0) {
      EXPECT_EQ(out, expected.positions) << what << ", " << bytes.size() << " bytes";
    }
  }
};

TEST_P(PositionDrawKernels, TakeTheBytesBelowTheZoneInOrder) {
  std::mt19937 random(91);
  // How many bytes in 256 are rejected: none, the stream's own share (46),
  // about half, and nearly all.
  for (const int rejected : {0, 46, 128, 250}) {
    for (std::size_t size = 0; size <= 160; ++size) {
      std::vector<std::uint8_t> bytes(size);
      for (std::uint8_t& byte : bytes) {
        const bool reject = static_cast<int>(random() % 256) < rejected;
        byte = static_cast<std::uint8_t>(reject ? 210 + random() % 46 : random() % 210);
      }
      expect_draws(bytes, "random bytes");
      if (HasFatalFailure()) return;
    }
  }
}

TEST_P(PositionDrawKernels, EdgesOfTheZoneAndOfTheBytes) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<std::uint8_t> edges;
  for (int i = 0; i < 200; ++i) {
    const std::uint8_t values[] = {0, 69, 70, 139, 140, 209, 210, 255};
    edges.push_back(values[i % 8]);
  }
  std::vector<std::uint8_t> exactly(DOMAIN_COLUMNS, 5);  // the last byte completes them
  std::vector<std::uint8_t> one_short(DOMAIN_COLUMNS - 1, 5);
  std::vector<std::uint8_t> late(100, 255);  // every accepted byte comes after the rejected
  late.insert(late.end(), DOMAIN_COLUMNS, 208);
  std::vector<std::uint8_t> last_in_group(15, 255);  // completed by the last byte of a group
  last_in_group.insert(last_in_group.end(), DOMAIN_COLUMNS, 1);
  last_in_group.insert(last_in_group.end(), 33, 2);
  const Case cases[] = {
      {"the zone's edges", edges},
      {"exactly enough", exactly},
      {"one byte short", one_short},
      {"accepted after many rejected", late},
      {"a group's last byte", last_in_group},
  };
  for (const Case& c : cases) {
    expect_draws(c.bytes, c.what);
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, PositionDrawKernels, testing::ValuesIn(POSITION_DRAW_KERNELS),
                         test_support::KernelName{});

// Through a stream: the same positions as byte-by-byte draws, whether the
// computed bytes suffice or the stream has to read on.
TEST(DerivationStreamPositions, AsDrawnByteByByte) {
  std::array<std::uint8_t, 64> seed{};
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(3 * i + 1);
  for (const std::size_t batch : {std::size_t{1}, std::size_t{2}, std::size_t{4}}) {
    DerivationStream drawn(seed, batch);
    DerivationStream by_hand(seed, batch);
    for (int round = 0; round < 5; ++round) {
      Positions positions;
      drawn.draw_positions(positions);
      for (std::size_t k = 0; k < DOMAIN_COLUMNS; ++k) {
        std::uint8_t byte = by_hand.next_byte();
        while (byte > 209) byte = by_hand.next_byte();
        ASSERT_EQ(positions[k], byte % 70u) << "batch " << batch << ", round " << round;
      }
      ASSERT_EQ(drawn.block_counter(), by_hand.block_counter());
      ASSERT_EQ(drawn.position(), by_hand.position());
    }
  }
}

}  // namespace
}  // namespace kavor::engine
