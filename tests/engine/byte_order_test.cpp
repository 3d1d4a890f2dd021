// Words laid out as bytes in a stated order, whatever the processor's own.
#include "entropy_engine/byte_order.hpp"

#include <gtest/gtest.h>

#include <array>

namespace kavor::engine {
namespace {

// The bytes 1 to 8 are all different, so any byte in the wrong place shows up in the expected
// arrays.
constexpr std::uint64_t WORD = 0x0102030405060708;

TEST(ByteOrder, StoresLayOutTheStatedOrder) {
  std::array<std::uint8_t, 8> bytes{};
  store_be64(bytes.data(), WORD);
  EXPECT_EQ(bytes, (std::array<std::uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
  store_le64(bytes.data(), WORD);
  EXPECT_EQ(bytes, (std::array<std::uint8_t, 8>{8, 7, 6, 5, 4, 3, 2, 1}));
  // store_le32 writes only four bytes; the last four bytes keep what store_le64 left there (4, 3,
  // 2, 1).
  store_le32(bytes.data(), 0xa1b2c3d4);
  EXPECT_EQ(bytes, (std::array<std::uint8_t, 8>{0xd4, 0xc3, 0xb2, 0xa1, 4, 3, 2, 1}));
  EXPECT_EQ(be64_bytes(WORD), (std::array<std::uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
  // le128_bytes puts the low 64-bit half first, each half least significant byte first.
  const u128 value = (static_cast<u128>(0x1112131415161718) << 64) | WORD;
  EXPECT_EQ(le128_bytes(value), (std::array<std::uint8_t, 16>{8, 7, 6, 5, 4, 3, 2, 1, 0x18, 0x17,
                                                              0x16, 0x15, 0x14, 0x13, 0x12, 0x11}));
}

// Loads read the same bytes back, also where they are not aligned.
TEST(ByteOrder, LoadsReadWhatStoresWrote) {
  std::array<std::uint8_t, 12> bytes{};
  // Offsets 0 to 4 in a 12-byte buffer include odd ones, and the last one uses the final eight
  // bytes.
  for (std::size_t at = 0; at <= 4; ++at) {
    store_be64(bytes.data() + at, WORD);
    EXPECT_EQ(load_be64(bytes.data() + at), WORD) << at;
    // Big-endian bytes read as little-endian come back byte-reversed.
    EXPECT_EQ(load_le64(bytes.data() + at), 0x0807060504030201U) << at;
    store_le64(bytes.data() + at, WORD);
    EXPECT_EQ(load_le64(bytes.data() + at), WORD) << at;
    // The first four little-endian bytes hold the low half of WORD.
    EXPECT_EQ(load_le32(bytes.data() + at), 0x05060708U) << at;
  }
}

}  // namespace
}  // namespace kavor::engine
