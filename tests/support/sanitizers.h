#pragma once

// Whether this build runs under AddressSanitizer, where the costliest tests
// take a sample of what they try in the normal build.

namespace vorbaxen::testing {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kBuiltWithSanitizers = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kBuiltWithSanitizers = true;
#else
inline constexpr bool kBuiltWithSanitizers = false;
#endif
#else
inline constexpr bool kBuiltWithSanitizers = false;
#endif

}  // namespace vorbaxen::testing
