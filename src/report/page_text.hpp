#pragma once

#include <string_view>

// The page's fixed text, kept in files of their own under page/ and built
// into the program (cmake/EmbedText.cmake): the style sheet and the notes on
// how to read the report.
namespace kavor::report::page_text {

extern const std::string_view STYLE;   // page/style.css
extern const std::string_view METHOD;  // page/method.html

}  // namespace kavor::report::page_text
