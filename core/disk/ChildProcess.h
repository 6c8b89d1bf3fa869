#pragma once

#include "foundation/Bytes.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kx {

// The child processes currently in flight for one source, so that another
// thread can stop them. A child is entered right after its launch and taken
// out, under the lock, before it is reaped: a cancel can therefore never
// signal a process id that the system has already handed to someone else.
class RunningProcessBox {
public:
    // Asks every running child to terminate. Returns at once.
    void terminate();
    bool isRunning() const;

private:
    friend class ChildProcess;
    mutable std::mutex lock_;
    std::vector<pid_t> pids_;
    std::vector<pid_t> cancelled_;
};

// How a child process ended.
struct ChildProcessResult {
    // Set when the program could not be started; nothing else is then valid.
    std::optional<std::string> launchError;
    // The exit status, or the signal number when the child was killed by one.
    int exitStatus = 0;
    bool killedBySignal = false;
    // True when a terminate() through the box reached this run.
    bool cancelled = false;
    Bytes standardOutput;
    Bytes standardError;

    bool succeeded() const { return !launchError && !killedBySignal && exitStatus == 0; }
};

// Starts a program with an argument vector (never through a shell), feeds it
// standard input from memory, and collects standard output and standard
// error together with poll(), so that no pipe can block another.
class ChildProcess {
public:
    struct Request {
        std::string program;               // absolute path; not looked up in PATH
        std::vector<std::string> arguments;  // without the program name
        // Bytes for standard input; it is closed after them. When absent, the
        // child's standard input is the null device.
        std::optional<ByteView> standardInput;
        bool captureStandardOutput = true;   // else the null device
        // When not negative, the child writes standard output straight into
        // this descriptor (a file the caller opened); nothing is captured.
        int standardOutputFile = -1;
        // Output beyond this many bytes is read and dropped, so a runaway
        // child cannot exhaust memory.
        std::size_t outputLimit = std::size_t(1) << 31;
        std::size_t errorLimit = 1 << 20;
        // When set, standard output is handed to it piece by piece as it
        // arrives instead of being collected; answering false stops reading
        // and terminates the child.
        std::function<bool(ByteView)> outputSink;
        // Largest piece handed to outputSink at once; the pipe is widened to
        // it where the system allows.
        std::size_t readSize = 1 << 20;
        // When set, called about every tickMilliseconds while the child
        // runs; answering false terminates the child.
        std::function<bool()> onTick;
        int tickMilliseconds = 50;
    };

    static ChildProcessResult run(const Request& request, RunningProcessBox* box = nullptr);
};

// Text of a failed run's standard error: decoded as UTF-8 with invalid
// sequences replaced, white space and newlines trimmed at both ends.
std::string trimmedErrorText(ByteView standardError);

} // namespace kx
