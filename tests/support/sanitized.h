#pragma once

// Whether the tests are built with AddressSanitizer. Under it the programs run several times
// slower and keep freed memory aside to catch late uses: their times and sizes say nothing about
// the programs, so bounds on them are not held there.

namespace veclan::test {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

} // namespace veclan::test
