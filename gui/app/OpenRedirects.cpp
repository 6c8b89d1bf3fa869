/*
 * Keeps the program's one set of redirect hooks and its one fallback slot, both made at first use.
 * Only the main-executable hook is filled here.
 */
#include "app/OpenRedirects.h"

#include "executables/BundleExecutable.h"

namespace kx {

OpenRedirects& OpenRedirects::shared() {
    static OpenRedirects redirects = [] {
        OpenRedirects made;
        made.mainExecutable = [](const std::string& folder) -> std::optional<std::string> {
            if (auto executable = mainExecutableURL(folder)) return executable->string();
            return std::nullopt;
        };
        return made;
    }();
    return redirects;
}

std::function<void()>& pendingStartupFallback() {
    static std::function<void()> slot;
    return slot;
}

} // namespace kx
