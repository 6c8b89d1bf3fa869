#include "TestSupport.h"

#include "LoopDevice.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string_view>
#include <vector>
#include <stdexcept>
#include <sys/wait.h>
#include <system_error>

namespace kx::test {

TemporaryFolder::TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kx-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder in " + pattern);
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

CommandResult runCommand(const std::string& shellCommand) {
    CommandResult result;
    // The newline lets the command end in a comment or a background "&".
    const std::string full = "(PATH=/usr/sbin:/sbin:$PATH; " + shellCommand + "\n) 2>&1";
    FILE* pipe = ::popen(full.c_str(), "r");
    if (!pipe) return result;
    char buffer[65536];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) result.output.append(buffer, n);
    const int status = ::pclose(pipe);
    result.exitCode = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string runChecked(const std::string& shellCommand) {
    CommandResult result = runCommand(shellCommand);
    // xorriso crashed now and then on a loaded machine while making a fresh
    // image from a folder (it reports the signal and exits 1). That says
    // nothing of the image, so the same command, which writes a new file
    // from the same folder, runs once more; a second crash fails.
    if (result.exitCode != 0 && shellCommand.find("xorriso -as mkisofs") != std::string::npos &&
        result.output.find("UNIX-SIGNAL:") != std::string::npos) {
        std::fprintf(stderr, "xorriso crashed (%s); running it once more: %s\n",
                     result.output.find("SIGSEGV") != std::string::npos ? "SIGSEGV" : "a signal", shellCommand.c_str());
        result = runCommand(shellCommand);
    }
    if (result.exitCode != 0)
        ADD_FAILURE() << "command failed (exit " << result.exitCode << "): " << shellCommand << "\n" << result.output;
    return std::move(result.output);
}

std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

bool toolExists(const std::string& name) {
    return runCommand("command -v " + shellQuoted(name) + " >/dev/null").exitCode == 0;
}

Bytes readFileBytes(const std::filesystem::path& path) {
    // One read into a buffer of the file's size: disk images are hundreds of
    // MiB, and a byte-wise copy made the tests that compare them slow.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    Bytes bytes(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return bytes;
}

void writeFileBytes(const std::filesystem::path& path, ByteView bytes) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void writeFileText(const std::filesystem::path& path, std::string_view text) {
    writeFileBytes(path, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Bytes textBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes hexBytes(std::string_view hex) {
    Bytes out;
    int high = -1;
    for (char c : hex) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    return out;
}

bool loopDevicesRequired() {
    const char* value = std::getenv("KX_LOOP_DEVICES");
    return value && std::string_view(value) == "required";
}

namespace {

// Prints the skips when the program ends, so that a run which skipped says
// how often and why even where the test output is not shown.
struct LoopDeviceSkips {
    std::vector<std::string> reasons;
    ~LoopDeviceSkips() {
        if (reasons.empty()) return;
        std::fprintf(stderr, "%zu test(s) skipped for want of loop devices or mounts:\n", reasons.size());
        for (const auto& reason : reasons) std::fprintf(stderr, "  %s\n", reason.c_str());
    }
};

} // namespace

void countLoopDeviceSkip(const std::string& reason) {
    static LoopDeviceSkips skips;
    static std::mutex guard;
    const std::lock_guard lock(guard);
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    skips.reasons.push_back(test ? std::string(test->test_suite_name()) + "." + test->name() + ": " + reason : reason);
}

} // namespace kx::test
