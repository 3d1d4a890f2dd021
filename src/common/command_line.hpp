#pragma once

#include <functional>
#include <initializer_list>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace kavor {

// How both programs read their command lines. The words are the arguments
// after the program's name.

// The words of a command line, or nothing when there is none.
std::span<const std::string> argument_words(std::span<const std::string> args);

// Paths and values are handled as text; one that is not text cannot be
// reported or stored faithfully, so nothing starts. False, with the message
// on err, when a word is not valid UTF-8.
bool words_are_text(std::span<const std::string> words, std::ostream& err);

// True for a command line that is the help word alone.
bool asks_for_help(std::span<const std::string> words);

// How the reading of options ended: every word read, a word that is no
// option, an option without the value it takes at the end, or a value the
// program refused.
enum class OptionsEnd { read, unknown, no_value, refused };

struct OptionsRead {
  OptionsEnd end = OptionsEnd::read;
  std::string_view word;  // the word it ended at, unless every word was read
};

// Reads the words in order: each is one of flags, or one of valued followed
// by its value, and is handed to take(option, value), with an empty value for
// a flag. take returns false to refuse a value, which ends the reading.
OptionsRead read_options(
    std::span<const std::string> words, std::initializer_list<std::string_view> flags,
    std::initializer_list<std::string_view> valued,
    const std::function<bool(std::string_view option, const std::string& value)>& take);

}  // namespace kavor
