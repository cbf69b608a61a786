// What the sanitizer a test build runs under, if any, keeps a test from checking.
#pragma once

namespace tarrow::test {

// AddressSanitizer and ThreadSanitizer reserve terabytes of address space for their shadow memory
// as a process starts, so that a process of such a build cannot run under an address space limit.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kShadowMemory = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kShadowMemory = true;
#else
inline constexpr bool kShadowMemory = false;
#endif
#else
inline constexpr bool kShadowMemory = false;
#endif

}  // namespace tarrow::test
