#include "challenge_line.hpp"

#include <charconv>
#include <cstdint>
#include <string_view>

namespace kavor {

namespace {

// Room for a typical line (two-digit offsets and witnesses, a 16-digit tau);
// larger numbers only make the text grow past it.
constexpr std::size_t LINE_RESERVE = 420;

constexpr std::string_view OPEN_NONCE = "{\"challenge\":{\"nonce\":\"";
constexpr std::string_view OPEN_TAU = "\",\"tau\":\"";
constexpr std::string_view OPEN_OFFSETS = "\",\"offsets\":[";
constexpr std::string_view OPEN_WITNESSES = "]},\"response\":{\"witnesses\":[";
constexpr std::string_view CLOSE_LINE =
    "]},\"validation\":{\"bit\":1,\"binds\":\"challenge.nonce\"}}";

static_assert(OPEN_NONCE.size() == NONCE_OFFSET);

void append_numbers(std::string& out, const std::array<std::uint32_t, COLUMNS>& values) {
  // Formatted on the stack and appended once: appending number by number
  // costs a capacity check per piece and dominates the render.
  char buffer[COLUMNS * 11];
  char* at = buffer;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) {
      *at++ = ',';
    }
    // Ten digits hold every 32-bit value, and the buffer holds 64 of them.
    at = std::to_chars(at, at + 10, values[i]).ptr;
  }
  out.append(buffer, at);
}

}  // namespace

void render_challenge_line_into(std::string& out, const IssuedChallenge& challenge) {
  out.clear();
  out.reserve(LINE_RESERVE);
  out += OPEN_NONCE;
  out += challenge.nonce;
  out += OPEN_TAU;
  out += challenge.tau;
  out += OPEN_OFFSETS;
  append_numbers(out, challenge.offsets);
  out += OPEN_WITNESSES;
  append_numbers(out, challenge.witnesses);
  out += CLOSE_LINE;
}

std::string render_challenge_line(const IssuedChallenge& challenge) {
  std::string out;
  render_challenge_line_into(out, challenge);
  return out;
}

}  // namespace kavor
