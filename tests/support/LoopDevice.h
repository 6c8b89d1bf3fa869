#pragma once

// Loop devices and mounts that tests set up on the real system and undo at
// the end of their scope, on every path out of it.
#include "disk/ChildProcess.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kx::test {

// Whether this machine has loop devices and mounts that tests must use:
// scripts/test says so (KX_LOOP_DEVICES=required) when it runs as root and
// losetup finds a free device. There a test that cannot attach or mount
// fails; elsewhere it skips, and the skips are counted and printed when the
// program ends.
bool loopDevicesRequired();
void countLoopDeviceSkip(const std::string& reason);

// A loop device over an image file, detached again at the end.
class LoopDevice {
public:
    explicit LoopDevice(const std::filesystem::path& image, std::vector<std::string> options = {}) {
        ChildProcess::Request request;
        request.program = "/usr/sbin/losetup";
        request.arguments = std::move(options);
        request.arguments.insert(request.arguments.end(), {"--find", "--show", "--", image.string()});
        auto result = ChildProcess::run(request);
        if (!result.succeeded()) {
            problem_ = result.launchError.value_or(trimmedErrorText(result.standardError));
            return;
        }
        path_ = trimmedErrorText(result.standardOutput);
    }
    ~LoopDevice() {
        if (path_.empty()) return;
        ChildProcess::Request request;
        request.program = "/usr/sbin/losetup";
        request.arguments = {"--detach", path_};
        ChildProcess::run(request);
    }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;
    const std::string& path() const { return path_; }
    const std::string& problem() const { return problem_; }

private:
    std::string path_;
    std::string problem_;
};

// A command whose effect is undone at the end of the scope.
class Undone {
public:
    Undone(const std::string& command, std::string undo) : result_(runCommand(command)), undo_(std::move(undo)) {}
    ~Undone() {
        if (ok()) runCommand(undo_);
    }
    Undone(const Undone&) = delete;
    Undone& operator=(const Undone&) = delete;
    bool ok() const { return result_.exitCode == 0; }
    const std::string& output() const { return result_.output; }

private:
    CommandResult result_;
    std::string undo_;
};

} // namespace kx::test

// Skips the test for want of loop devices or mounts, or fails it where this
// machine has them.
#define KX_SKIP_WITHOUT_LOOP_DEVICES(reason)                                                          \
    do {                                                                                              \
        const std::string kxSkipReason = (reason);                                                    \
        if (::kx::test::loopDevicesRequired()) FAIL() << "loop devices work here, yet " << kxSkipReason; \
        ::kx::test::countLoopDeviceSkip(kxSkipReason);                                                \
        GTEST_SKIP() << kxSkipReason;                                                                 \
    } while (false)
