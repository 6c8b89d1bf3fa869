/*
 * Shared helpers for tests that build disk images with command-line tools. Commands go through one
 * runner that turns a failure into a test failure and an exception, except in the mount class,
 * which keeps the reason as text so that the test can decide. A FAT image is loaded before its
 * root offset is asked for, since the offset comes from the parsed boot record. A mount attaches a
 * loop device first and the driver second, and is taken down in the reverse order.
 */
#include "FixtureTools.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <stdexcept>

namespace kx::test {

std::string run(const std::string& command) {
    CommandResult result = runCommand(command);
    if (result.exitCode != 0) {
        ADD_FAILURE() << "command failed (" << result.exitCode << "): " << command << "\n" << result.output;
        throw std::runtime_error("command failed: " + command);
    }
    // A member of a local is not moved on return by itself, hence the explicit move.
    return std::move(result.output);
}

// The type is found first because the boot record is parsed differently for FAT32. The file must
// hold at least 512 bytes.
void FATImage::load() {
    bytes = readFileBytes(path);
    type = detectFATFileSystemType(ByteView(bytes).first(512)).value_or(DiskFileSystemType::unknown);
    record = FATBootRecord::parse(ByteView(bytes).first(512), type == DiskFileSystemType::fat32);
}

// Needs load() first. On FAT32 the root is an ordinary cluster chain and clusters count from 2;
// otherwise it lies right behind the FATs.
std::uint64_t FATImage::rootOffset() const {
    if (type == DiskFileSystemType::fat32)
        return record.dataAreaByteOffset() +
               (std::uint64_t{*record.fat32RootDirCluster} - 2) * record.sectorsPerCluster * record.bytesPerSector;
    return std::uint64_t{record.bytesPerSector} * (record.reservedSectors + record.numberOfFATs * record.sectorsPerFAT);
}

// The label is part of the regular expression, so a dot in it matches any character. Text without
// digits is skipped, line ends included.
std::uint64_t numberAfter(const std::string& text, const std::string& label) {
    const std::regex pattern(label + R"([^0-9]*([0-9]+))");
    std::smatch match;
    if (!std::regex_search(text, match, pattern)) throw std::runtime_error("no " + label + " in tool output");
    return std::stoull(match[1]);
}

// The generator's sequence is fixed by the C++ standard, so a seed gives the same bytes
// everywhere.
std::string seededBytes(std::size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(count, '\0');
    for (char& c : bytes) c = static_cast<char>(generator());
    return bytes;
}

// Does not throw when a tool fails: failure_ is filled and mounted_ stays false. mountTool goes
// into the command unquoted, so it may carry options.
FuseMount::FuseMount(const std::string& mountTool, const std::string& image, const std::filesystem::path& mountPoint)
    : mountPoint_(mountPoint) {
    std::filesystem::create_directories(mountPoint_);
    CommandResult loop = runCommand("losetup -f --show " + shellQuoted(image));
    if (loop.exitCode != 0) {
        failure_ = "no loop device: " + loop.output;
        return;
    }
    // The tool prints the device name and a line end, which must not get into later commands.
    loopDevice_ = loop.output.substr(0, loop.output.find('\n'));
    // The driver stays behind as a daemon and keeps the standard output it
    // was started with; a pipe would then never end, so it writes to a file.
    const std::filesystem::path log = mountPoint_.string() + ".log";
    CommandResult mount = runCommand("timeout 120 " + mountTool + " " + shellQuoted(loopDevice_) + " " +
                                     shellQuoted(mountPoint_.string()) + " </dev/null >" + shellQuoted(log.string()) +
                                     " 2>&1");
    if (mount.exitCode != 0) {
        std::error_code ignored;
        const auto size = std::filesystem::file_size(log, ignored);
        const Bytes said = ignored || size == 0 ? Bytes{} : readFileBytes(log);
        failure_ = "no FUSE mount (exit " + std::to_string(mount.exitCode) + "): " + std::string(said.begin(), said.end());
        // With mounted_ still false this just frees the loop device.
        unmount();
        return;
    }
    mounted_ = true;
}

FuseMount::~FuseMount() { unmount(); }

// Clears its state as it goes, so a call by hand followed by the destructor does the work once.
void FuseMount::unmount() {
    if (mounted_) {
        // A driver still busy with the last writes refuses at first.
        const CommandResult result = runCommand("for i in 1 2 3 4 5 6 7 8 9 10; do umount " +
                                                shellQuoted(mountPoint_.string()) + " && exit 0; sleep 0.5; done; exit 1");
        // Reported without throwing, because this also runs from the destructor.
        if (result.exitCode != 0) ADD_FAILURE() << "cannot unmount " << mountPoint_ << ": " << result.output;
        mounted_ = false;
    }
    if (!loopDevice_.empty()) {
        runCommand("losetup -d " + shellQuoted(loopDevice_));
        loopDevice_.clear();
    }
}

} // namespace kx::test
