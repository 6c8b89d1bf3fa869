/*
 * Runs real programs through ChildProcess and checks how their output, input, exit and early end
 * are reported. Each test fills a Request, calls run, which blocks until the child is done, and
 * reads the result. Output is collected in memory, handed to a sink or written to an open file,
 * and a child can be stopped by the sink, the tick or a RunningProcessBox. The last tests cover
 * the trimming of error text and the wiping of SecretText.
 */
#include "disk/ChildProcess.h"
#include "disk/SecretText.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string_view>
#include <fcntl.h>
#include <unistd.h>
#include <thread>

namespace kx {
namespace {

using test::textBytes;

TEST(ChildProcess, BothOutputsAreDrainedTogether) {
    // Far more than a pipe holds on each stream, error first: reading the
    // streams one after the other would deadlock here.
    ChildProcess::Request request;
    request.program = "/bin/sh";
    request.arguments = {"-c", "head -c 3000000 /dev/zero >&2; head -c 2000000 /dev/zero; read line; echo \"$line\" >&2; exit 3"};
    const Bytes input = textBytes("from stdin\n");
    request.standardInput = input;
    // 4 MiB leaves room for the 3000000 zeros and the 11 bytes of the echoed line, so nothing is
    // cut off.
    request.errorLimit = 4u << 20;
    auto result = ChildProcess::run(request);
    EXPECT_FALSE(result.launchError);
    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_FALSE(result.succeeded());
    EXPECT_EQ(result.standardOutput.size(), 2000000u);
    EXPECT_EQ(result.standardError.size(), 3000000u + 11);
    EXPECT_EQ(trimmedErrorText(ByteView(result.standardError).subspan(3000000)), "from stdin");
}

TEST(ChildProcess, ArgumentsReachTheProgramUnchanged) {
    ChildProcess::Request request;
    request.program = "/usr/bin/printf";
    // printf repeats its format for each argument, so the bars show where one ends, even the empty
    // one. No shell is involved, hence $(reboot) and * arrive as plain text.
    request.arguments = {"%s|", "", "a b", "$(reboot)", "; rm -rf /", "*"};
    auto result = ChildProcess::run(request);
    EXPECT_TRUE(result.succeeded());
    EXPECT_EQ(result.standardOutput, textBytes("|a b|$(reboot)|; rm -rf /|*|"));
}

TEST(ChildProcess, OutputLimitAndLaunchFailure) {
    ChildProcess::Request request;
    request.program = "/bin/sh";
    request.arguments = {"-c", "head -c 100000 /dev/zero"};
    // The child writes 100000 bytes and still succeeds: output past the limit is dropped, not
    // treated as a failure.
    request.outputLimit = 1000;
    auto limited = ChildProcess::run(request);
    EXPECT_TRUE(limited.succeeded());
    EXPECT_EQ(limited.standardOutput.size(), 1000u);

    // A child that never reads its input must not take this process down.
    const Bytes unread(1u << 20, 'x');
    request.program = "/bin/true";
    request.arguments = {};
    request.standardInput = unread;
    EXPECT_TRUE(ChildProcess::run(request).succeeded());

    request.program = "/nonexistent/program";
    auto failed = ChildProcess::run(request);
    ASSERT_TRUE(failed.launchError);
    EXPECT_EQ(*failed.launchError, "No such file or directory");
}

TEST(ChildProcess, SinkTakesTheOutputPieceByPieceAndCanStopIt) {
    ChildProcess::Request request;
    request.program = "/bin/sh";
    // tee sends the same random bytes to both streams, so the collected error output serves as the
    // reference for what the sink received. With random data a lost or swapped piece shows.
    request.arguments = {"-c", "head -c 3000000 /dev/urandom | tee /dev/stderr"};
    request.errorLimit = 4u << 20;
    request.readSize = 10000;
    Bytes streamed;
    std::size_t largestPiece = 0;
    request.outputSink = [&](ByteView piece) {
        largestPiece = std::max(largestPiece, piece.size());
        streamed.insert(streamed.end(), piece.begin(), piece.end());
        return true;
    };
    auto result = ChildProcess::run(request);
    EXPECT_TRUE(result.succeeded());
    EXPECT_TRUE(result.standardOutput.empty());
    EXPECT_EQ(streamed, result.standardError);  // every byte, in order
    EXPECT_EQ(streamed.size(), 3000000u);
    EXPECT_LE(largestPiece, 10000u);

    // A child that would write forever ends when the sink says so.
    request.arguments = {"-c", "exec cat /dev/zero"};
    std::size_t received = 0;
    request.outputSink = [&](ByteView piece) {
        received += piece.size();
        return received < (1u << 20);
    };
    auto stopped = ChildProcess::run(request);
    EXPECT_FALSE(stopped.succeeded());
    EXPECT_GE(received, 1u << 20);
    // Before the last piece the total was below 1 MiB, and a piece has at most readSize bytes, so
    // the overshoot stays under 10000.
    EXPECT_LT(received, (1u << 20) + 10000);
}

// The child writes into a file this process opened, and the tick watches
// it run: answering false ends a child that would run on.
TEST(ChildProcess, OutputIntoAFileWatchedByTheTick) {
    test::TemporaryFolder dir;
    const auto path = dir / "out.bin";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ChildProcess::Request request;
    request.program = "/bin/sh";
    request.arguments = {"-c", "printf 'into the file'; sleep 0.3; echo done >&2"};
    request.standardOutputFile = fd;
    request.tickMilliseconds = 20;
    int ticks = 0;
    request.onTick = [&] { return ++ticks > 0; };
    auto result = ChildProcess::run(request);
    EXPECT_TRUE(result.succeeded());
    EXPECT_TRUE(result.standardOutput.empty());
    EXPECT_EQ(trimmedErrorText(result.standardError), "done");
    EXPECT_GE(ticks, 2);  // the child was silent for 0.3 s; ticks every 20 ms

    // Stopped once its output is in the file, however slowly it starts.
    request.arguments = {"-c", "printf more; exec sleep 30"};
    // The second run uses the same descriptor, whose write position stays where the first child
    // left it. Its 4 bytes follow the earlier 13, so the file is complete at 17.
    const std::uintmax_t whole = std::string_view("into the filemore").size();
    bool saidNo = false;
    int asksAfterNo = 0;
    request.onTick = [&] {
        if (saidNo) {
            ++asksAfterNo;
            return false;
        }
        saidNo = std::filesystem::file_size(path) >= whole;
        return !saidNo;
    };
    auto stopped = ChildProcess::run(request);
    EXPECT_TRUE(stopped.killedBySignal);
    EXPECT_TRUE(saidNo);
    EXPECT_EQ(asksAfterNo, 0);  // not asked again once it said no
    ::close(fd);
    EXPECT_EQ(test::readFileBytes(path), textBytes("into the filemore"));
}

TEST(ChildProcess, TerminateThroughTheBox) {
    RunningProcessBox box;
    box.terminate();  // nothing running
    ChildProcess::Request request;
    request.program = "/bin/sleep";
    request.arguments = {"30"};
    ChildProcessResult result;
    // run blocks, so it needs its own thread; the box is the way to reach the child from this one.
    // The result may be read only after join.
    std::thread runner([&] { result = ChildProcess::run(request, &box); });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Terminating before the child is registered would do nothing, as above, and the sleep would
    // run its 30 seconds. The deadline keeps a failed start from hanging the test.
    while (!box.isRunning() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    box.terminate();
    runner.join();
    EXPECT_TRUE(result.killedBySignal);
    EXPECT_TRUE(result.cancelled);
    EXPECT_FALSE(box.isRunning());
}

TEST(ChildProcess, ErrorTextIsTrimmedAndRepaired) {
    EXPECT_EQ(trimmedErrorText(textBytes("  \n\tdd: busy \n\n")), "dd: busy");
    // 0xFF can never occur in UTF-8 and the final 0xC3 lacks its second byte; each becomes U+FFFD.
    // The literal is split so that the b is not read as part of the hex escape.
    EXPECT_EQ(trimmedErrorText(Bytes{'a', 0xFF, 'b', 0xC3}), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
    EXPECT_EQ(trimmedErrorText(Bytes{0xC3, 0xA4}), "\xC3\xA4");
    EXPECT_EQ(trimmedErrorText(Bytes{0xC0, 0x80}), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong
    EXPECT_EQ(trimmedErrorText(Bytes{}), "");
}

TEST(SecretText, ClearingOverwritesTheBuffer) {
    // The text is too long for the small buffer inside a string object. Pointer and size are taken
    // before clear(), because afterwards the view is empty and would no longer tell how many bytes
    // to check.
    SecretText secret("a long enough password to live on the heap");
    const char* data = secret.view().data();
    const std::size_t size = secret.view().size();
    secret.clear();
    EXPECT_TRUE(secret.empty());
    // clear() keeps the buffer, so it may still be inspected.
    for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(data[i], '\0') << i;

    SecretText moved(std::move(secret));
    SecretText other("x");
    other = std::move(moved);
    EXPECT_TRUE(other.empty());
    EXPECT_EQ(SecretText("pw").copy().view(), "pw");
}

} // namespace
} // namespace kx
