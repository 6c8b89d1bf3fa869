#pragma once

// Qt hands work between threads through its thread pool and event queue,
// whose locks ThreadSanitizer cannot see: Qt is not built with it. These
// marks tell it that what one thread did before handing an object over is
// done before another thread takes it: the sender marks after the object is
// complete, the receiver before it reads any of it, both with the object's
// address. Without ThreadSanitizer they are nothing.

#if defined(__SANITIZE_THREAD__)
#define KX_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KX_THREAD_SANITIZER 1
#endif
#endif

#ifdef KX_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

namespace kx {

inline void markHandedOver([[maybe_unused]] const void* object) {
#ifdef KX_THREAD_SANITIZER
    __tsan_release(const_cast<void*>(object));
#endif
}

inline void markTakenOver([[maybe_unused]] const void* object) {
#ifdef KX_THREAD_SANITIZER
    __tsan_acquire(const_cast<void*>(object));
#endif
}

} // namespace kx
