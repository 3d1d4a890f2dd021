#include "challenge_line.hpp"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace kavor {

namespace {

using Columns = std::array<std::uint32_t, COLUMNS>;

constexpr std::string_view OPEN_NONCE = line_grammar::OPEN;
constexpr std::string_view OPEN_TAU = line_grammar::AFTER_NONCE;
constexpr std::string_view OPEN_OFFSETS = line_grammar::AFTER_TAU;
constexpr std::string_view OPEN_WITNESSES = line_grammar::AFTER_OFFSETS;
constexpr std::string_view CLOSE_LINE = line_grammar::CLOSE;

// Offsets and witnesses are positions below 70, so each one is written as a
// single four-byte store from this table: the number's digits, a comma, and
// in the last byte the width of digits and comma. The bytes past that width
// are spare; the next store or the closing text overwrites them.
constexpr std::size_t SMALL_LIMIT = 100;
constexpr std::size_t WIDTH_BYTE = 3;

constexpr std::array<std::array<char, 4>, SMALL_LIMIT> SMALL_NUMBERS = [] {
  std::array<std::array<char, 4>, SMALL_LIMIT> table{};
  for (std::size_t v = 0; v < SMALL_LIMIT; ++v) {
    std::array<char, 4>& entry = table[v];
    if (v < 10) {
      entry = {static_cast<char>('0' + v), ',', '\0', 2};
    } else {
      entry = {static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10), ',', 3};
    }
  }
  return table;
}();

// Both lists with the text between and after them: 64 numbers of at most ten
// digits and a comma each, plus room for the spare bytes of the last store.
constexpr std::size_t LIST_CAPACITY = COLUMNS * 11;
constexpr std::size_t TAIL_CAPACITY =
    2 * LIST_CAPACITY + OPEN_WITNESSES.size() + CLOSE_LINE.size() + sizeof(SMALL_NUMBERS[0]);

char* put(char* at, std::string_view text) {
  std::memcpy(at, text.data(), text.size());
  return at + text.size();
}

// Writes the numbers separated by commas and returns the end of the list.
char* put_list(char* at, const Columns& values) {
  for (const std::uint32_t v : values) {
    if (v < SMALL_LIMIT) {
      const std::array<char, 4>& entry = SMALL_NUMBERS[v];
      std::memcpy(at, entry.data(), entry.size());
      at += entry[WIDTH_BYTE];
    } else {
      at = std::to_chars(at, at + 10, v).ptr;
      *at++ = ',';
    }
  }
  return at - 1;  // no comma after the last number
}

}  // namespace

void render_challenge_line_into(std::string& out, const IssuedChallenge& challenge) {
  // The width of the lists is known only once they are written, so they are
  // formatted on the stack and the line is then sized once and filled.
  char tail[TAIL_CAPACITY];
  char* at = put_list(tail, challenge.offsets);
  at = put(at, OPEN_WITNESSES);
  at = put_list(at, challenge.witnesses);
  at = put(at, CLOSE_LINE);
  const std::string_view tail_text(tail, static_cast<std::size_t>(at - tail));

  // A reused buffer already holds about one line, so this rarely reallocates.
  out.resize(OPEN_NONCE.size() + challenge.nonce.size() + OPEN_TAU.size() + challenge.tau.size() +
             OPEN_OFFSETS.size() + tail_text.size());
  at = out.data();
  at = put(at, OPEN_NONCE);
  at = put(at, challenge.nonce);
  at = put(at, OPEN_TAU);
  at = put(at, challenge.tau);
  at = put(at, OPEN_OFFSETS);
  put(at, tail_text);
}

std::string render_challenge_line(const IssuedChallenge& challenge) {
  std::string out;
  render_challenge_line_into(out, challenge);
  return out;
}

}  // namespace kavor
