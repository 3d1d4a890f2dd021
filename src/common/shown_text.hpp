#pragma once

#include <string>
#include <string_view>

namespace kavor {

// True when text is well-formed UTF-8: shortest forms only, no surrogates,
// nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// Text as a diagnostic or a summary line shows it, whatever it holds (an
// argument, a path, a value read from a file): on one line, unable to steer
// a terminal, and valid UTF-8. Control characters (C0, DEL, and the C1
// controls U+0080 to U+009F) become escapes, "\t", "\n" and "\r" by name and
// the others as "\x" with two lowercase hexadecimal digits per byte ("\x1b",
// "\xc2\x9b"); so does each byte that is not part of a well-formed UTF-8
// character. Everything else, UTF-8 and "\" included, stays as it is.
std::string shown_text(std::string_view text);

}  // namespace kavor
