/*
 * Finds the program's per-user folders from the environment, makes folders closed to other users,
 * and replaces files by way of a temporary neighbour. No state is kept between calls; a failure in
 * making or writing comes back as false, and a failed write leaves the target file as it was.
 */
#include "foundation/PrivateFolder.h"

#include "foundation/WriteFully.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace kx {

namespace {

constexpr std::string_view programFolder = "Kestrelix";
constexpr mode_t privateFolderMode = 0700;
constexpr mode_t othersMask = 077;

std::filesystem::path xdgRoot(const char* variable, const char* homeRelative) {
    const char* xdg = std::getenv(variable);
    // A relative value is passed over, as if the variable were unset.
    if (xdg && xdg[0] == '/') return std::filesystem::path(xdg) / programFolder;
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::filesystem::path(home) / homeRelative / programFolder;
    return std::filesystem::temp_directory_path() / programFolder;
}

} // namespace

std::filesystem::path PrivateFolder::dataRoot() { return xdgRoot("XDG_DATA_HOME", ".local/share"); }

std::filesystem::path PrivateFolder::cacheRoot() { return xdgRoot("XDG_CACHE_HOME", ".cache"); }

bool PrivateFolder::make(const std::filesystem::path& folder, WhenOpen whenOpen) {
    std::filesystem::path current;
    for (const auto& part : folder) {
        current /= part;
        // A part that already exists is passed over with its mode unchanged; the checks below look
        // only at the last folder.
        if (::mkdir(current.c_str(), privateFolderMode) != 0 && errno != EEXIST) return false;
    }
    // lstat: a link put in its place could lead anywhere.
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return false;
    if ((info.st_mode & othersMask) == 0) return true;
    return whenOpen == WhenOpen::tighten && ::chmod(folder.c_str(), privateFolderMode) == 0;
}

bool PrivateFolder::writeFileAtomically(const std::filesystem::path& path, std::string_view text) {
    // The same folder means the same file system, which rename needs to replace the target in one
    // step.
    std::string temporary = (path.parent_path() / ("." + path.filename().string() + "-XXXXXX")).string();
    const int fd = ::mkstemp(temporary.data()); // 0600
    if (fd < 0) return false;
    const ByteView bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    bool ok = writeFully(fd, bytes) == 0 && ::fsync(fd) == 0;
    // close runs even after a failed write, so the descriptor does not leak, and its own error
    // counts too.
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temporary.c_str(), path.c_str()) == 0) return true;
    ::unlink(temporary.c_str());
    return false;
}

} // namespace kx
