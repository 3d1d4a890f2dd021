/*
 * Reads a program's command line: drops the program name, checks that every word is UTF-8, spots a
 * lone help word, and walks options in order, passing each to a callback, ending at the first
 * unknown word, missing value or refused value.
 */
#include "command_line.hpp"

#include <algorithm>

#include "shown_text.hpp"

namespace kavor {

std::span<const std::string> argument_words(std::span<const std::string> args) {
  // An empty args has no program name to skip, so it is returned as is.
  return args.empty() ? args : args.subspan(1);
}

bool words_are_text(std::span<const std::string> words, std::ostream& err) {
  for (const std::string& word : words) {
    if (!is_valid_utf8(word)) {
      err << "argument is not valid UTF-8\n";
      return false;
    }
  }
  return true;
}

bool asks_for_help(std::span<const std::string> words) {
  return words.size() == 1 && (words[0] == "-h" || words[0] == "--help");
}

OptionsRead read_options(
    std::span<const std::string> words, std::initializer_list<std::string_view> flags,
    std::initializer_list<std::string_view> valued,
    const std::function<bool(std::string_view option, const std::string& value)>& take) {
  const std::string none;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (std::find(flags.begin(), flags.end(), word) != flags.end()) {
      if (!take(word, none)) return {OptionsEnd::refused, word};
      continue;
    }
    if (std::find(valued.begin(), valued.end(), word) == valued.end()) {
      return {OptionsEnd::unknown, word};
    }
    // A valued option as the last word has no value: with words {"--out"}, i + 1 == 1, so the
    // reading ends as no_value at "--out".
    if (i + 1 == words.size()) return {OptionsEnd::no_value, word};
    // The pre-increment consumes the value word, so the loop does not read it as an option.
    if (!take(word, words[++i])) return {OptionsEnd::refused, word};
  }
  return {};
}

}  // namespace kavor
