#pragma once
// Names the calling thread, so that top, perf and debuggers tell the service's threads apart.
#if defined(__linux__)
#include <pthread.h>
#endif

namespace sonvedra::platform {

// `name` holds at most 15 characters (the kernel's limit).
inline void NameThisThread(const char* name) noexcept {
#if defined(__linux__)
    pthread_setname_np(pthread_self(), name);
#else
    (void)name;
#endif
}

} // namespace sonvedra::platform
