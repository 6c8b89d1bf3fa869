#include "session/ISOExportFolder.h"

#include "foundation/PrivateFolder.h"

#include <cstdlib>
#include <vector>

namespace kx {
namespace {

constexpr std::size_t kMaxComponentBytes = 255;

} // namespace

std::filesystem::path ISOExportFolder::defaultCacheRoot() { return PrivateFolder::cacheRoot(); }

std::optional<std::filesystem::path> ISOExportFolder::makeUnique(const std::filesystem::path& cacheRoot) {
    if (!PrivateFolder::make(cacheRoot, PrivateFolder::WhenOpen::refuse)) return std::nullopt;
    std::string pattern = (cacheRoot / "export-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkdtemp makes the folder 0700 with a name nobody can guess ahead.
    if (!::mkdtemp(buffer.data())) return std::nullopt;
    return std::filesystem::path(buffer.data());
}

std::string ISOExportFolder::safeComponent(std::string_view name) {
    std::string safe;
    safe.reserve(name.size());
    for (char c : name) safe += (c == '/' || c == '\0') ? '_' : c;
    if (safe.size() > kMaxComponentBytes) {
        std::size_t cut = kMaxComponentBytes;
        // Back up over UTF-8 continuation bytes so no character is split.
        while (cut > 0 && (static_cast<unsigned char>(safe[cut]) & 0xC0) == 0x80) --cut;
        safe.resize(cut);
    }
    if (safe.empty() || safe == "." || safe == "..") return "_";
    return safe;
}

} // namespace kx
