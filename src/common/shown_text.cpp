/*
 * Checks and renders text as UTF-8 through one shared decoder, character_length, which measures
 * the well-formed character at the front of a view; is_valid_utf8 fails at the first byte it
 * rejects, while shown_text escapes such bytes and control characters and copies every other
 * character unchanged.
 */
#include "shown_text.hpp"

#include "entropy_engine/hex.hpp"

namespace kavor {

namespace {

// The length of the well-formed UTF-8 character at the start of text, or 0
// when its first byte starts none.
std::size_t character_length(std::string_view text) {
  // Reads p[0] without a check, so text must be non-empty; both callers call it only while their
  // view is not empty.
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char lead = p[0];
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  char32_t code = 0;
  char32_t smallest = 0;
  if ((lead & 0xe0) == 0xc0) {
    length = 2, code = lead & 0x1f, smallest = 0x80;
  } else if ((lead & 0xf0) == 0xe0) {
    length = 3, code = lead & 0x0f, smallest = 0x800;
  } else if ((lead & 0xf8) == 0xf0) {
    length = 4, code = lead & 0x07, smallest = 0x10000;
  } else {
    return 0;  // a continuation byte or 0xf8..0xff where a character must start
  }
  if (text.size() < length) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((p[k] & 0xc0) != 0x80) return 0;
    code = (code << 6) | (p[k] & 0x3f);
  }
  // Rejects overlong forms (0xc0 0x80 decodes to 0, below the smallest 0x80), surrogates, and
  // values past U+10FFFF.
  if (code < smallest || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
  return length;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  while (!text.empty()) {
    const std::size_t length = character_length(text);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

std::string shown_text(std::string_view text) {
  constexpr std::string_view HEX = engine::HEX_DIGITS;
  std::string shown;
  shown.reserve(text.size());
  const auto escape = [&shown, HEX](unsigned char byte) {
    shown += "\\x";
    shown += HEX[byte >> 4];
    shown += HEX[byte & 0xf];
  };
  while (!text.empty()) {
    const auto byte = static_cast<unsigned char>(text[0]);
    const std::size_t length = character_length(text);
    // U+0080 to U+009F are 0xc2 followed by 0x80 to 0x9f.
    const bool c1 = length == 2 && byte == 0xc2 && static_cast<unsigned char>(text[1]) < 0xa0;
    if (byte == '\t') {
      shown += "\\t";
    } else if (byte == '\n') {
      shown += "\\n";
    } else if (byte == '\r') {
      shown += "\\r";
    } else if (byte < 0x20 || byte == 0x7f || length == 0) {
      escape(byte);
    } else if (c1) {
      escape(byte);
      escape(static_cast<unsigned char>(text[1]));
    } else {
      shown += text.substr(0, length);
    }
    // A rejected byte advances by one, so each byte after it is judged afresh as a possible
    // character start.
    text.remove_prefix(length == 0 ? 1 : length);
  }
  return shown;
}

}  // namespace kavor
