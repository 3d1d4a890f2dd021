#include "entropy_engine/hex.hpp"

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kavor::engine {
namespace {

// The two digits of every byte value, so each byte is one lookup.
constexpr std::array<char, 512> HEX_PAIRS = [] {
  std::array<char, 512> pairs{};
  for (std::size_t b = 0; b < 256; ++b) {
    pairs[2 * b] = HEX_DIGITS[b >> 4];
    pairs[2 * b + 1] = HEX_DIGITS[b & 0x0f];
  }
  return pairs;
}();

int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Digests are encoded on every challenge, several times: the digits are
// stored straight into their place rather than appended one character at a
// time.
void write_hex(char* out, ByteSpan bytes) {
#if defined(__SSE2__)
  // Sixteen bytes at a time: each nibble n becomes '0' + n, plus the gap
  // from '9' + 1 to 'a' where n is above 9; the high nibbles are interleaved
  // ahead of the low ones. Every x86-64 processor has these instructions.
  const __m128i low_nibbles = _mm_set1_epi8(0x0f);
  const __m128i nine = _mm_set1_epi8(9);
  const __m128i zero_digit = _mm_set1_epi8('0');
  const __m128i letter_gap = _mm_set1_epi8('a' - '0' - 10);
  const auto digits = [&](__m128i nibbles) {
    const __m128i letters = _mm_and_si128(_mm_cmpgt_epi8(nibbles, nine), letter_gap);
    return _mm_add_epi8(_mm_add_epi8(nibbles, zero_digit), letters);
  };
  while (bytes.size() >= 16) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data()));
    const __m128i high = _mm_and_si128(_mm_srli_epi16(b, 4), low_nibbles);
    const __m128i low = _mm_and_si128(b, low_nibbles);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), digits(_mm_unpacklo_epi8(high, low)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), digits(_mm_unpackhi_epi8(high, low)));
    out += 32;
    bytes = bytes.subspan(16);
  }
#endif
  for (const std::uint8_t b : bytes) {
    std::memcpy(out, &HEX_PAIRS[2 * std::size_t{b}], 2);
    out += 2;
  }
}

void append_hex(std::string& out, ByteSpan bytes) {
  const std::size_t at = out.size();
  out.resize(at + bytes.size() * 2);
  write_hex(out.data() + at, bytes);
}

std::string to_hex(ByteSpan bytes) {
  std::string out(bytes.size() * 2, '\0');
  write_hex(out.data(), bytes);
  return out;
}

Result<std::vector<std::uint8_t>, HexError> from_hex(std::string_view text) {
  if (text.size() % 2 != 0) return HexError::odd_length;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = nibble(text[i]);
    const int lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return HexError::bad_digit;
    out.push_back(static_cast<std::uint8_t>((hi << 4) | lo));
  }
  return out;
}

}  // namespace kavor::engine
