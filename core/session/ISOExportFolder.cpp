#include "session/ISOExportFolder.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kx {
namespace {

constexpr std::string_view kProgramFolder = "Kestrelix";
constexpr std::size_t kMaxComponentBytes = 255;
constexpr mode_t kPrivateFolderMode = 0700;

// The folder exists (made here when missing), is a real folder, is ours and
// is closed to everybody else.
bool ensurePrivateFolder(const std::filesystem::path& folder) {
    if (::mkdir(folder.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) return false;
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

bool ensureFolderChain(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder.parent_path(), error);
    return !error || std::filesystem::is_directory(folder.parent_path());
}

} // namespace

std::filesystem::path ISOExportFolder::defaultCacheRoot() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache && *cache == '/') return std::filesystem::path(cache) / kProgramFolder;
    const char* home = std::getenv("HOME");
    if (home && *home == '/') return std::filesystem::path(home) / ".cache" / kProgramFolder;
    return std::filesystem::temp_directory_path() / kProgramFolder;
}

std::optional<std::filesystem::path> ISOExportFolder::makeUnique(const std::filesystem::path& cacheRoot) {
    if (!ensureFolderChain(cacheRoot) || !ensurePrivateFolder(cacheRoot)) return std::nullopt;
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
