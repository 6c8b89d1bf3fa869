/*
 * Lets disk code run in tests without real tools or a real device. A runner passed to the
 * utility's base class supplies canned results, while the utility overrides just the name lookup,
 * so one name leads to a file. Tests can then compare the recorded commands, kept in the order
 * they took the lock.
 */
#pragma once

#include "disk/DiskUtility.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kx::test {

// Answers tool runs from a function and records every command line.
class FakeToolRunner final : public ToolRunner {
public:
    using Answer = std::function<ChildProcessResult(const std::string& program, const std::vector<std::string>& arguments)>;

    explicit FakeToolRunner(Answer answer) : answer_(std::move(answer)) {}

    ChildProcessResult run(const std::string& program, const std::vector<std::string>& arguments) override {
        {
            std::lock_guard guard(lock_);
            std::string line = program;
            // Joined unquoted: {"a b"} and {"a", "b"} leave the same record.
            for (const auto& argument : arguments) line += " " + argument;
            calls_.push_back(line);
        }
        // Called after the lock is released, so the function may itself use calls() without
        // deadlock; concurrent runs can enter it together.
        return answer_(program, arguments);
    }

    std::vector<std::string> calls() const {
        std::lock_guard guard(lock_);
        return calls_;
    }

    // The exit status keeps its default.
    static ChildProcessResult output(const std::string& text) {
        ChildProcessResult result;
        result.standardOutput.assign(text.begin(), text.end());
        return result;
    }
    static ChildProcessResult failure(int status, const std::string& error) {
        ChildProcessResult result;
        result.exitStatus = status;
        result.standardError.assign(error.begin(), error.end());
        return result;
    }

private:
    Answer answer_;
    // Guards calls_, not answer_; mutable so that the const calls() can lock it.
    mutable std::mutex lock_;
    std::vector<std::string> calls_;
};

// A disk utility whose one disk is a plain file, for the privileged source.
class FileBackedDiskUtility final : public DiskUtility {
public:
    FileBackedDiskUtility(std::shared_ptr<ToolRunner> runner, DiskToolPaths paths, std::string diskName,
                          std::string filePath)
        : DiskUtility(std::move(runner), std::move(paths)), diskName_(std::move(diskName)), filePath_(std::move(filePath)) {}

    std::optional<std::string> devicePathForName(const std::string& name) override {
        // A diskName_ that is not a plain device name never resolves, even on an exact match.
        if (!isPlainDeviceName(name) || name != diskName_) return std::nullopt;
        return filePath_;
    }

private:
    std::string diskName_;
    std::string filePath_;
};

} // namespace kx::test
