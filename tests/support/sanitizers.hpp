#pragma once

namespace kavor::test_support {

// Whether this build runs under AddressSanitizer, which reserves more
// address space than any memory limit a test could set. GCC says so with a
// macro, clang with a feature test.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool SANITIZED = true;
#elif defined(__has_feature)
inline constexpr bool SANITIZED = __has_feature(address_sanitizer);
#else
inline constexpr bool SANITIZED = false;
#endif

}  // namespace kavor::test_support
