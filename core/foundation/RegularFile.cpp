/*
 * Opens a path, checks the open descriptor rather than the name, and reads to the end in 8 KiB
 * pieces under a size limit.
 */
#include "foundation/RegularFile.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kx {

RegularFile::Status RegularFile::read(const std::filesystem::path& path, std::size_t sizeLimit, std::string& text) {
    // O_NONBLOCK keeps the open itself from waiting on a pipe without a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return errno == ENOENT ? Status::missing : Status::unreadable;
    struct stat info {};
    const std::size_t start = text.size();
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && std::uint64_t(info.st_size) <= sizeLimit;
    char buffer[8192];
    while (ok) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        text.append(buffer, std::size_t(n));
        // Checked again because a file can grow after fstat, or report size 0 as many in /proc do.
        ok = text.size() - start <= sizeLimit;
    }
    ::close(fd);
    return ok ? Status::read : Status::unreadable;
}

} // namespace kx
