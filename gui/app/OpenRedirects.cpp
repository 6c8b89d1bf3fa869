#include "app/OpenRedirects.h"

namespace kx {

OpenRedirects& OpenRedirects::shared() {
    static OpenRedirects redirects;
    return redirects;
}

std::function<void()>& pendingStartupFallback() {
    static std::function<void()> slot;
    return slot;
}

} // namespace kx
