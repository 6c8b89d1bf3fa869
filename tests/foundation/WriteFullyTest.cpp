#include "foundation/WriteFully.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>
#include <unistd.h>

namespace kx {
namespace {

TEST(WriteFully, SendsEveryByteThroughAPipeAndAnswersTheErrorOtherwise) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // Far more than a pipe holds, so the writer waits on the reader many times.
    Bytes sent(1 << 20);
    for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    Bytes received;
    std::thread reader([&] {
        std::uint8_t buffer[4096];
        for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) received.insert(received.end(), buffer, buffer + n);
    });
    EXPECT_EQ(writeFully(ends[1], sent), 0);
    ::close(ends[1]);
    reader.join();
    EXPECT_EQ(received, sent);

    // The read end cannot be written to.
    EXPECT_EQ(writeFully(ends[0], sent), EBADF);
    ::close(ends[0]);
    EXPECT_EQ(writeFully(ends[0], Bytes{}), 0) << "nothing to write touches nothing";
}

} // namespace
} // namespace kx
