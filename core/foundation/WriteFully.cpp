/*
 * Loops over POSIX write, moving on by each returned count until the view is used up; an empty
 * view makes no call.
 */
#include "foundation/WriteFully.h"

#include <cerrno>
#include <unistd.h>

namespace kx {

int writeFully(int fd, ByteView bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

} // namespace kx
