/*
 * Checks the SHA-256, SHA-512 and HMAC-SHA-256 helpers, and the hex codec's encoding, decoding and
 * errors. Each hash takes a list of byte parts that must hash like their join, and to_hex turns
 * each result into lowercase text to compare with fixed answers.
 */
#include "entropy_engine/hashing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "entropy_engine/hex.hpp"

namespace kavor::engine {
namespace {

TEST(Hashing, Sha256KnownAnswers) {
  EXPECT_EQ(to_hex(sha256({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(to_hex(sha256({as_bytes("abc")})),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Hashing, Sha512KnownAnswer) {
  EXPECT_EQ(to_hex(sha512({as_bytes("abc")})),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
            "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
}

TEST(Hashing, PartsHashLikeTheirConcatenation) {
  const std::string whole = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  // The 56-byte text needs more than one SHA-256 block once padded; cuts at 0 and at the full size
  // leave one part empty, and 55 stops one byte before the end.
  for (std::size_t cut : {0UL, 1UL, 55UL, whole.size()}) {
    const std::string_view a(whole.data(), cut);
    const std::string_view b(whole.data() + cut, whole.size() - cut);
    EXPECT_EQ(sha256({as_bytes(a), as_bytes(b)}), sha256({as_bytes(whole)})) << cut;
    EXPECT_EQ(sha512({as_bytes(a), as_bytes(b)}), sha512({as_bytes(whole)})) << cut;
  }
}

TEST(Hashing, HmacSha256Rfc4231Case2) {
  // The message comes as two parts that must act like their join.
  const auto mac =
      hmac_sha256(as_bytes("Jefe"), {as_bytes("what do ya want "), as_bytes("for nothing?")});
  EXPECT_EQ(to_hex(mac), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(Hex, EncodesLowercaseAndDecodesEitherCase) {
  const std::vector<std::uint8_t> bytes{0x00, 0xab, 0xff, 0x10};
  EXPECT_EQ(to_hex(bytes), "00abff10");
  EXPECT_EQ(from_hex("00ABff10").value(), bytes);
  EXPECT_EQ(from_hex("").value(), std::vector<std::uint8_t>{});
}

TEST(Hex, RejectsOddLengthAndNonHexDigits) {
  struct Case {
    const char* text;
    HexError error;
  };
  // "0x12" has an even length but a non-digit, so it gets past the length rule; a trailing space
  // is refused as well.
  for (const Case& c : {Case{"abc", HexError::odd_length}, Case{"0x12", HexError::bad_digit},
                        Case{"g0", HexError::bad_digit}, Case{"0 ", HexError::bad_digit}}) {
    const auto decoded = from_hex(c.text);
    ASSERT_FALSE(decoded.has_value()) << c.text;
    EXPECT_EQ(decoded.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace kavor::engine
