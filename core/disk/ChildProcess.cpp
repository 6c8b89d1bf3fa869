/*
 * Runs one program to its end on the calling thread: the pipes are made, the child is spawned, a
 * poll() loop moves input, output and error until both output pipes are closed, and the child is
 * then reaped. The box shared with other threads holds the process id during the run, and one lock
 * guards both of its lists. trimmedErrorText stands apart and works on bytes already collected.
 */
#include "disk/ChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kx {

// Only signals and notes the ids; run() later finds its id in cancelled_ and reports the run as
// cancelled. The lock is held across kill(), so run() cannot take an id out and reap the child in
// between.
void RunningProcessBox::terminate() {
    std::lock_guard guard(lock_);
    for (pid_t pid : pids_) {
        ::kill(pid, SIGTERM);
        cancelled_.push_back(pid);
    }
}

bool RunningProcessBox::isRunning() const {
    std::lock_guard guard(lock_);
    return !pids_.empty();
}

namespace {

constexpr std::size_t smallReadSize = 65536;
constexpr std::size_t maxPipeSize = 1 << 20;  // what the system grants without privileges
constexpr std::size_t maxReadSize = 64u << 20;

// Leaves -1 behind, so that a second close does nothing and the poll loop takes the stream as
// finished.
void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Messages of the tools are matched for words such as "busy", so children
// speak the C locale whatever the user's settings are.
std::vector<std::string> childEnvironment() {
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        // Dropped so that the LC_ALL added below is the only one; with two entries it would depend
        // on the reader which one counts.
        if (text.starts_with("LC_ALL=") || text.starts_with("LC_MESSAGES=") || text.starts_with("LANGUAGE=")) continue;
        entries.emplace_back(text);
    }
    entries.emplace_back("LC_ALL=C");
    return entries;
}

// SIGPIPE is blocked in this thread while it writes to a child that may
// already have gone, then any pending one is consumed.
class SigpipeGuard {
public:
    SigpipeGuard() {
        sigset_t pipeOnly;
        sigemptyset(&pipeOnly);
        sigaddset(&pipeOnly, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous_);
        wasBlocked_ = sigismember(&previous_, SIGPIPE) == 1;
    }
    ~SigpipeGuard() {
        if (!wasBlocked_) {
            sigset_t pipeOnly;
            sigemptyset(&pipeOnly);
            sigaddset(&pipeOnly, SIGPIPE);
            timespec zero{};
            // The zero timeout takes what is pending and returns at once. This has to come before
            // the old mask is restored, or a pending SIGPIPE would be delivered then and by
            // default end the process.
            while (sigtimedwait(&pipeOnly, nullptr, &zero) > 0) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }

private:
    sigset_t previous_{};
    bool wasBlocked_ = false;
};

// Keeps the first limit bytes: with a limit of 10 and 8 bytes held, a piece of 5 adds 2. The early
// return also keeps the subtraction from wrapping.
void appendLimited(Bytes& into, const std::uint8_t* data, std::size_t count, std::size_t limit) {
    if (into.size() >= limit) return;
    into.insert(into.end(), data, data + std::min(count, limit - into.size()));
}

} // namespace

ChildProcessResult ChildProcess::run(const Request& request, RunningProcessBox* box) {
    ChildProcessResult result;
    int inPipe[2] = {-1, -1};
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    // The error is passed by value, since the close() calls may change errno. Pipes not yet made
    // hold -1 and are passed over.
    auto fail = [&](int error) {
        result.launchError = std::strerror(error);
        for (int* pipe : {inPipe, outPipe, errPipe}) {
            closeFd(pipe[0]);
            closeFd(pipe[1]);
        }
        return result;
    };
    // O_CLOEXEC keeps these ends out of children started meanwhile by other threads, where a stray
    // write end would hold off end of file. The dup2 actions below give this child copies without
    // the flag.
    if (request.standardInput && ::pipe2(inPipe, O_CLOEXEC) != 0) return fail(errno);
    const bool captureOutput = request.captureStandardOutput && request.standardOutputFile < 0;
    if (captureOutput && ::pipe2(outPipe, O_CLOEXEC) != 0) return fail(errno);
    // Streamed output comes in fewer, larger reads through a wider pipe; the
    // system may refuse or round the size.
    const std::size_t readSize = request.outputSink ? std::clamp<std::size_t>(request.readSize, 1, maxReadSize) : smallReadSize;
    // A read size of 4 MiB asks for a 1 MiB pipe but keeps its 4 MiB buffer; 64 KiB or less leaves
    // the pipe as it is.
    if (outPipe[0] >= 0 && readSize > smallReadSize)
        ::fcntl(outPipe[0], F_SETPIPE_SZ, static_cast<int>(std::min<std::size_t>(readSize, maxPipeSize)));
    if (::pipe2(errPipe, O_CLOEXEC) != 0) return fail(errno);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (request.standardInput) posix_spawn_file_actions_adddup2(&actions, inPipe[0], STDIN_FILENO);
    else posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (request.standardOutputFile >= 0) posix_spawn_file_actions_adddup2(&actions, request.standardOutputFile, STDOUT_FILENO);
    else if (captureOutput) posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    else posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t noSignals;
    sigemptyset(&noSignals);
    sigset_t defaults;
    sigemptyset(&defaults);
    // Ignored signals and the signal mask are inherited across exec. Resetting both lets the
    // SIGTERM of a cancel take its default effect, unless the program itself handles it.
    for (int signal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&attributes, &noSignals);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> argumentTexts;
    argumentTexts.reserve(request.arguments.size() + 1);
    argumentTexts.push_back(request.program);
    argumentTexts.insert(argumentTexts.end(), request.arguments.begin(), request.arguments.end());
    // The pointers lead into argumentTexts, which must be complete by now and outlive the spawn:
    // growing it could move the strings.
    std::vector<char*> argv;
    for (auto& text : argumentTexts) argv.push_back(text.data());
    argv.push_back(nullptr);
    std::vector<std::string> environmentTexts = childEnvironment();
    std::vector<char*> envp;
    for (auto& text : environmentTexts) envp.push_back(text.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    int spawnError = ::posix_spawn(&pid, request.program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawnError != 0) return fail(spawnError);

    if (box) {
        std::lock_guard guard(box->lock_);
        box->pids_.push_back(pid);
    }
    // While this process held a write end itself, the reads below would never see end of file.
    closeFd(inPipe[0]);
    closeFd(outPipe[1]);
    closeFd(errPipe[1]);

    SigpipeGuard sigpipeGuard;
    int inFd = inPipe[1];
    int outFd = outPipe[0];
    int errFd = errPipe[0];
    std::size_t inWritten = 0;
    ByteView input = request.standardInput.value_or(ByteView{});
    // A blocking write of a large input could stall here while the child waits for its own output
    // to be read.
    if (inFd >= 0) {
        ::fcntl(inFd, F_SETFL, ::fcntl(inFd, F_GETFL) | O_NONBLOCK);
        if (input.empty()) closeFd(inFd);
    }
    auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(readSize);
    // With -1 poll() waits without a limit. A tick of 0 is raised to 1, as it would make the loop
    // spin.
    const int tick = request.onTick ? std::max(request.tickMilliseconds, 1) : -1;
    auto nextTick = std::chrono::steady_clock::now() + std::chrono::milliseconds(tick);
    bool stopped = false;
    // Goes by the pipes and not by the child's exit, so what it wrote just before ending is still
    // read.
    while (outFd >= 0 || errFd >= 0) {
        // Checked on each pass, because steady output makes poll() return before its timeout.
        // After a false answer onTick is not asked again, but the pipes are still drained so that
        // the child can finish.
        if (request.onTick && !stopped && std::chrono::steady_clock::now() >= nextTick) {
            nextTick = std::chrono::steady_clock::now() + std::chrono::milliseconds(tick);
            if (!request.onTick()) {
                stopped = true;
                ::kill(pid, SIGTERM);  // not reaped yet, so still this child
            }
        }
        pollfd fds[3];
        int count = 0;
        int inIndex = -1, outIndex = -1, errIndex = -1;
        if (inFd >= 0) { inIndex = count; fds[count++] = {inFd, POLLOUT, 0}; }
        if (outFd >= 0) { outIndex = count; fds[count++] = {outFd, POLLIN, 0}; }
        if (errFd >= 0) { errIndex = count; fds[count++] = {errFd, POLLIN, 0}; }
        if (::poll(fds, static_cast<nfds_t>(count), stopped ? -1 : tick) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Any event counts, not just POLLOUT: once the reader has gone poll() reports POLLERR, and
        // the failing write then closes the pipe.
        if (inIndex >= 0 && fds[inIndex].revents != 0) {
            ssize_t n = ::write(inFd, input.data() + inWritten, input.size() - inWritten);
            // A write may take only a part: of 100000 bytes with 65536 accepted, the next one
            // starts at 65536 with 34464 left.
            if (n > 0) inWritten += static_cast<std::size_t>(n);
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || inWritten == input.size()) closeFd(inFd);
        }
        for (auto [index, fd, into, limit] :
             {std::tuple{outIndex, &outFd, &result.standardOutput, request.outputLimit},
              std::tuple{errIndex, &errFd, &result.standardError, request.errorLimit}}) {
            // A closed writer may show as POLLHUP without POLLIN; the read then returns 0 and the
            // stream is closed.
            if (index < 0 || fds[index].revents == 0) continue;
            ssize_t n = ::read(*fd, buffer.get(), readSize);
            if (n > 0 && fd == &outFd && request.outputSink) {
                // The view is good only during the call, as the next read reuses the buffer. After
                // a false answer standard error is still read to its end.
                if (!request.outputSink(ByteView(buffer.get(), static_cast<std::size_t>(n)))) {
                    closeFd(outFd);
                    ::kill(pid, SIGTERM);  // not reaped yet, so still this child
                }
            } else if (n > 0) {
                appendLimited(*into, buffer.get(), static_cast<std::size_t>(n), limit);
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                closeFd(*fd);
            }
        }
    }
    // Input is still open when the child closed its outputs before taking all of it. Closing it
    // gives a child that is still reading its end of file, so the wait below can finish.
    closeFd(inFd);
    closeFd(outFd);
    closeFd(errFd);

    // Wait without reaping, leave the box, then reap: see RunningProcessBox.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    if (box) {
        std::lock_guard guard(box->lock_);
        std::erase(box->pids_, pid);
        // True even if the child then exited by itself with status 0. A stop through onTick or
        // outputSink does not count as cancelled.
        result.cancelled = std::erase(box->cancelled_, pid) > 0;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) {
        result.killedBySignal = true;
        result.exitStatus = WTERMSIG(status);
    } else {
        result.exitStatus = WEXITSTATUS(status);
    }
    return result;
}

// A bad sequence costs one byte at a time, so the good text after it survives: C3 41 gives U+FFFD
// and then "A".
std::string trimmedErrorText(ByteView bytes) {
    // UTF-8 with every invalid sequence replaced by U+FFFD.
    std::string text;
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::uint8_t lead = bytes[i];
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        bool valid = length > 0 && i + length <= bytes.size();
        for (std::size_t k = 1; valid && k < length; ++k) valid = (bytes[i + k] & 0xC0) == 0x80;
        if (valid && length > 1) {
            // Keeps the payload bits of the lead: E2 82 AC has length 3 and mask 0x0F, so cp goes
            // from 2 over 0x82 to 0x20AC.
            std::uint32_t cp = lead & (0xFF >> (length + 1));
            for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (bytes[i + k] & 0x3F);
            static constexpr std::uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
            // Turns down overlong forms, surrogates and values past the last code point: C0 AF
            // decodes to 0x2F, below the 0x80 that two bytes need.
            valid = cp >= minimum[length] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        }
        if (valid) {
            text.append(reinterpret_cast<const char*>(bytes.data() + i), length);
            i += length;
        } else {
            text += "\xEF\xBF\xBD";
            ++i;
        }
    }
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    std::size_t first = 0;
    while (first < text.size() && isSpace(text[first])) ++first;
    std::size_t last = text.size();
    while (last > first && isSpace(text[last - 1])) --last;
    return text.substr(first, last - first);
}

} // namespace kx
