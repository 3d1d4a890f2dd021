/*
 * Checks the one-line JSON text that render_challenge_line and render_challenge_line_into build
 * from an IssuedChallenge, which holds a nonce, a tau and two number arrays, offsets and
 * witnesses. The exact text is pinned for an all-zero challenge, and the fixed pieces and number
 * placement are checked on a full one. The line must also survive a parse and dump through
 * nlohmann's ordered_json unchanged. The buffer-filling form is compared against a piece-by-piece
 * reference over every number width, with one buffer reused throughout.
 */
#include "challenge_line.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace kavor {
namespace {

// Builds "0" followed by 63 copies of ",0", which is the list a 64-entry array of zeros renders
// to, with commas and no spaces.
std::string zeros_64() {
  std::string text = "0";
  for (int i = 1; i < 64; ++i) text += ",0";
  return text;
}

// The expected text relies on a default-built challenge holding zeros in both arrays. tau is
// quoted like the nonce, while the array entries are bare numbers.
TEST(ChallengeLine, AllZeroChallenge) {
  IssuedChallenge c;
  c.nonce = "0000000000000000";
  c.tau = "0";
  const std::string expected =
      "{\"challenge\":{\"nonce\":\"0000000000000000\",\"tau\":\"0\","
      "\"offsets\":[" +
      zeros_64() + "]},\"response\":{\"witnesses\":[" + zeros_64() +
      "]},\"validation\":{\"bit\":1,\"binds\":\"challenge.nonce\"}}";
  EXPECT_EQ(render_challenge_line(c), expected);
}

TEST(ChallengeLine, LayoutOfAFullChallenge) {
  IssuedChallenge c;
  c.nonce = "00060a24181e4000";
  c.tau = "340282366920938463463374607431768211455";  // 39 digits, the longest tau
  for (std::size_t i = 0; i < COLUMNS; ++i) {
    c.offsets[i] = static_cast<std::uint32_t>(i % 70);
    c.witnesses[i] = static_cast<std::uint32_t>((i * 13) % 70);
  }
  // The widest u32, at 10 digits, is placed against the closing bracket of offsets and against the
  // opening bracket of witnesses.
  c.offsets[63] = 4294967295u;
  c.witnesses[0] = 4294967295u;
  const std::string line = render_challenge_line(c);

  // The nonce follows the 23-byte opening piece, so this ties NONCE_OFFSET to that position.
  EXPECT_EQ(line.substr(NONCE_OFFSET, 16), c.nonce);
  EXPECT_EQ(line.find(' '), std::string::npos);
  EXPECT_TRUE(line.ends_with("}}"));

  // The fixed pieces, in order, with the fields between them.
  const std::string piece1 = "{\"challenge\":{\"nonce\":\"";
  const std::string piece3 = "\",\"tau\":\"";
  const std::string piece5 = "\",\"offsets\":[";
  const std::string piece7 = "]},\"response\":{\"witnesses\":[";
  const std::string piece9 = "]},\"validation\":{\"bit\":1,\"binds\":\"challenge.nonce\"}}";
  // The fixed pieces add up to 23 + 9 + 13 + 28 + 52 = 125 bytes. Any change to their wording
  // shows up here as a changed length.
  EXPECT_EQ(piece1.size(), 23u);
  EXPECT_EQ(piece3.size(), 9u);
  EXPECT_EQ(piece5.size(), 13u);
  EXPECT_EQ(piece7.size(), 28u);
  EXPECT_EQ(piece9.size(), 52u);
  EXPECT_TRUE(line.starts_with(piece1 + c.nonce + piece3 + c.tau + piece5 + "0,1,2,"));
  EXPECT_NE(line.find(",62,4294967295" + piece7 + "4294967295,13,26,"), std::string::npos);
  EXPECT_TRUE(line.ends_with(",28,41,54,67,10,23,36,49" + piece9)) << line;

  // ordered_json keeps members in the order they were read. A dump equal to the input shows the
  // line is already in the library's compact form.
  const auto parsed = nlohmann::ordered_json::parse(line);
  EXPECT_EQ(parsed.dump(), line);
  EXPECT_EQ(parsed["challenge"]["offsets"].get<std::vector<std::uint32_t>>(),
            std::vector<std::uint32_t>(c.offsets.begin(), c.offsets.end()));
  EXPECT_EQ(parsed["response"]["witnesses"].get<std::vector<std::uint32_t>>(),
            std::vector<std::uint32_t>(c.witnesses.begin(), c.witnesses.end()));
}

// The 1000-byte buffer is longer than the line. For example, the line here is 125 fixed bytes + 16
// + 1 + 127 + 191 = 460 bytes. An equal result therefore shows that no old bytes remain, and the
// second call shows the same when the buffer already holds this line.
TEST(ChallengeLine, IntoReplacesWhatTheBufferHeld) {
  IssuedChallenge c;
  c.nonce = "0000000000000001";
  c.tau = "1";
  c.witnesses.fill(69);
  std::string buffer(1000, 'x');
  render_challenge_line_into(buffer, c);
  EXPECT_EQ(buffer, render_challenge_line(c));
  render_challenge_line_into(buffer, c);
  EXPECT_EQ(buffer, render_challenge_line(c));
}

// The line built the plain way, piece by piece.
std::string reference_line(const IssuedChallenge& c) {
  // Joins the values with commas through std::to_string, giving a plain reference for how render
  // formats numbers.
  const auto list = [](const std::array<std::uint32_t, COLUMNS>& values) {
    std::string text;
    for (std::size_t i = 0; i < values.size(); ++i) {
      text += (i > 0 ? "," : "") + std::to_string(values[i]);
    }
    return text;
  };
  return "{\"challenge\":{\"nonce\":\"" + c.nonce + "\",\"tau\":\"" + c.tau + "\",\"offsets\":[" +
         list(c.offsets) + "]},\"response\":{\"witnesses\":[" + list(c.witnesses) +
         "]},\"validation\":{\"bit\":1,\"binds\":\"challenge.nonce\"}}";
}

// Numbers change width at 10, 100 and beyond; the first and last number of
// each list sit against the brackets. One buffer is reused throughout, going
// from short lines to long ones and back, so stale text would show.
TEST(ChallengeLine, NumbersOfEveryWidthInAReusedBuffer) {
  // These are the edges of each decimal width: one, two, three, four, five and ten digits.
  const std::uint32_t edges[] = {0, 9, 10, 99, 100, 999, 1000, 65535, 4294967295u};
  std::string buffer;
  for (const std::uint32_t first : edges) {
    for (const std::uint32_t last : edges) {
      IssuedChallenge c;
      c.nonce = "00060a24181e4000";
      c.tau = "1700000000000000";
      for (std::size_t i = 0; i < COLUMNS; ++i) {
        // offsets cycle through the nine edges in order. The witnesses step by 5 modulo 9, so each
        // list mixes widths differently.
        c.offsets[i] = edges[i % std::size(edges)];
        c.witnesses[i] = edges[(i * 5) % std::size(edges)];
      }
      c.offsets.front() = c.witnesses.back() = first;
      c.offsets.back() = c.witnesses.front() = last;
      render_challenge_line_into(buffer, c);
      ASSERT_EQ(buffer, reference_line(c)) << first << " " << last;
      // Filling both arrays with one value swings the line between short and long versions as the
      // loops advance. For example, an all-zero list is 127 bytes and an all-4294967295 list is 64
      // * 10 + 63 = 703 bytes.
      c.offsets.fill(last);
      c.witnesses.fill(first);
      render_challenge_line_into(buffer, c);
      ASSERT_EQ(buffer, reference_line(c)) << first << " " << last;
    }
  }
}

}  // namespace
}  // namespace kavor
