#pragma once

#include <expected>
#include <string>
#include <utility>

namespace kavor {

// A failure that travels upwards as a value: one message text, shown alone by
// whoever reports it.
struct Error {
  std::string message;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}

}  // namespace kavor
