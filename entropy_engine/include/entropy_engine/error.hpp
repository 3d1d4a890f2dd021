#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace kavor::engine {

// A failure that travels upwards as a value: one message text, shown alone by
// whoever reports it.
struct Error {
  std::string message;

  bool operator==(const Error&) const = default;
};

// Creates the failure of an operation: `return fail("seed must be hex");`.
// To pass a callee's failure on: `if (!r) return r.error();`.
inline Error fail(std::string message) { return Error{std::move(message)}; }

[[noreturn]] inline void result_access_failed(const Error& error) {
  // About to abort: a failed report has nowhere else to go.
  (void)std::fprintf(stderr, "value of a failed result accessed: %s\n", error.message.c_str());
  std::abort();
}

// For results whose failure is a code rather than a message.
template <class E>
[[noreturn]] void result_access_failed(const E& /*error*/) {
  (void)std::fputs("value of a failed result accessed\n", stderr);
  std::abort();
}

// A value or an error. The project's own small type rather than
// std::expected: the clang 14 tool chain used for fuzzing and static
// analysis cannot compile the standard library's std::expected, and the
// engine's code must build with both compilers. The failure is an Error
// unless a caller needs to tell failures apart by a code (E).
template <class T, class E = Error>
class [[nodiscard]] Result {
 public:
  Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}

  // The requires clause keeps Result and E out of this overload, so copies
  // and moves still reach the implicit constructors (the forwarding check
  // only recognises enable_if for that).
  // NOLINTBEGIN(bugprone-forwarding-reference-overload)
  template <class U = T>
  requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, E> &&
           !std::is_same_v<std::remove_cvref_t<U>, Result>) Result(U&& value)
      : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  // NOLINTEND(bugprone-forwarding-reference-overload)

  bool has_value() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  T& value() & {
    if (!has_value()) result_access_failed(std::get<1>(state_));
    return std::get<0>(state_);
  }
  const T& value() const& {
    if (!has_value()) result_access_failed(std::get<1>(state_));
    return std::get<0>(state_);
  }
  T&& value() && {
    if (!has_value()) result_access_failed(std::get<1>(state_));
    return std::get<0>(std::move(state_));
  }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // Only meaningful when !has_value().
  const E& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E error) : error_(std::move(error)), failed_(true) {}

  bool has_value() const noexcept { return !failed_; }
  explicit operator bool() const noexcept { return has_value(); }
  const E& error() const { return error_; }

 private:
  E error_{};
  bool failed_ = false;
};

}  // namespace kavor::engine
