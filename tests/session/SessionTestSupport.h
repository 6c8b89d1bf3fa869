#pragma once

#include "disk/DiskEnumerationError.h"
#include "disk/ImageFileSectorSource.h"
#include "disk/MemorySectorSource.h"
#include "disk/PrivilegedDeviceSectorSource.h"
#include "foundation/Localizer.h"
#include "foundation/ManualExecutor.h"
#include "foundation/SettingsStore.h"
#include "session/DiskSession.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace kx::test {

// A disk utility whose mount table the test lays out. It records every call,
// unmounts what is not marked stuck and mounts back what it unmounted.
class FakeDiskUtility final : public DiskUtility {
public:
    std::vector<std::string> calls;
    std::set<std::string> mounted;  // device paths
    std::set<std::string> stuck;    // stay mounted through an unmount
    std::set<std::string> swap;
    // The loop devices that show an image file.
    std::vector<std::string> loopsOverImages;
    // Called as the mounts of a disk are asked for.
    std::function<void(const std::string&)> onUses;

    std::vector<std::string> loopDevicesOverFile(const std::filesystem::path&) override { return loopsOverImages; }
    std::vector<DeviceUse> deviceUses(const std::string& diskName) override {
        calls.push_back("uses " + diskName);
        if (onUses) onUses(diskName);
        std::vector<DeviceUse> uses;
        for (const auto& path : mounted) uses.push_back({DeviceUse::Kind::mounted, path, {}});
        for (const auto& path : swap) uses.push_back({DeviceUse::Kind::swap, path, {}});
        return uses;
    }
    void unmountDisk(const std::string& diskName, bool force) override {
        calls.push_back(std::string(force ? "unmount --force " : "unmount ") + diskName);
        for (auto it = mounted.begin(); it != mounted.end();) {
            if (stuck.count(*it)) {
                ++it;
            } else {
                unmounted_.insert(*it);
                it = mounted.erase(it);
            }
        }
        if (!stuck.empty()) throw DiskEnumerationError("disk_enum_process_failed", {"umount", "target is busy"});
    }
    void mountDisk(const std::string& diskName) override {
        calls.push_back("mount " + diskName);
        for (const auto& path : unmounted_)
            if (!unmountable.count(path)) mounted.insert(path);
        unmounted_.clear();
        for (const auto& path : unmountable)
            if (path.find(diskName) != std::string::npos)
                throw DiskEnumerationError("disk_remount_volume_not_mounted", {path, "/mnt"});
    }
    // Do not come back when mounted again.
    std::set<std::string> unmountable;

private:
    std::set<std::string> unmounted_;
};

// A source that records its reads and whether it was cancelled.
class RecordingSectorSource final : public SectorSource {
public:
    explicit RecordingSectorSource(std::shared_ptr<SectorSource> base) : base_(std::move(base)) {}
    std::uint64_t totalByteCount() const override { return base_->totalByteCount(); }
    int sectorSize() const override { return base_->sectorSize(); }
    Bytes read(std::uint64_t offset, std::int64_t count) override {
        reads.emplace_back(offset, count);
        return base_->read(offset, count);
    }
    bool isWritable() const override { return base_->isWritable(); }
    bool write(std::uint64_t offset, ByteView bytes) override { return base_->write(offset, bytes); }
    std::optional<std::string> lastWriteFailureReason() const override { return base_->lastWriteFailureReason(); }
    void cancel() override { cancelled = true; }

    std::vector<std::pair<std::uint64_t, std::int64_t>> reads;
    bool cancelled = false;

private:
    std::shared_ptr<SectorSource> base_;
};

// Bytes made up on the fly (each the low byte of its offset), so that
// windows over sources of many mebibytes cost no memory.
class PatternSectorSource final : public SectorSource {
public:
    PatternSectorSource(std::uint64_t size, int sectorSize) : size_(size), sectorSize_(sectorSize) {}
    std::uint64_t totalByteCount() const override { return size_; }
    int sectorSize() const override { return sectorSize_; }
    Bytes read(std::uint64_t offset, std::int64_t count) override {
        if (count < 1 || offset >= size_) return {};
        Bytes bytes(static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset)));
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(offset + i);
        return bytes;
    }
    bool isWritable() const override { return false; }
    bool write(std::uint64_t, ByteView) override { return false; }
    std::optional<std::string> lastWriteFailureReason() const override { return std::nullopt; }
    void cancel() override {}

private:
    std::uint64_t size_;
    int sectorSize_;
};

// Opens image files as they are; a device is the image file registered
// under its name, or the failure registered for it.
class FakeSourceFactory final : public DiskSourceFactory {
public:
    std::map<std::string, std::filesystem::path> deviceImages;
    std::optional<PrivilegedDeviceSectorSource::OpenError> deviceError;
    // Wraps every opened source, so tests can watch its reads.
    std::shared_ptr<RecordingSectorSource> lastSource;
    int openCount = 0;

    std::shared_ptr<SectorSource> openImage(const std::filesystem::path& path, int sectorSize,
                                            LocatedDiagnostic* failure) override {
        ++openCount;
        auto file = ImageFileSectorSource::open(path, sectorSize, failure);
        return file ? (lastSource = std::make_shared<RecordingSectorSource>(file)) : nullptr;
    }
    std::shared_ptr<SectorSource> openDevice(const DiskDevice& device, SecretText) override {
        ++openCount;
        if (deviceError) throw *deviceError;
        return openImage(deviceImages.at(device.bsdName), device.blockSize, nullptr);
    }
};

// A session on the manual executor with an in-memory store and the fakes.
struct SessionHarness {
    ManualExecutor executor;
    MemorySettingsStore settings;
    std::shared_ptr<FakeDiskUtility> utility = std::make_shared<FakeDiskUtility>();
    std::shared_ptr<FakeSourceFactory> sources = std::make_shared<FakeSourceFactory>();
    std::unique_ptr<DiskSession> session = makeSession();

    std::unique_ptr<DiskSession> makeSession() {
        return std::make_unique<DiskSession>(
            DiskSessionEnvironment{executor, settings, Localizer::shared(), {}, utility, sources});
    }
    DiskSession& operator*() { return *session; }
    DiskSession* operator->() { return session.get(); }
    void run() { executor.runUntilIdle(); }
    void openImage(const std::filesystem::path& path) {
        session->openImage(path);
        run();
    }
    // Installs a source and a tree without going through an open.
    void install(std::shared_ptr<SectorSource> source, DiskPartitionNode root = {}) {
        session->finishOpen(std::move(source), "test", std::nullopt, std::move(root), std::nullopt, false, false);
    }
    // count bytes of the installed hex window from an absolute offset; fewer
    // when the window does not hold them all.
    Bytes windowBytes(std::uint64_t offset, std::size_t count) const {
        const Bytes& window = session->hex().hexWindowData.get();
        const auto base = static_cast<std::uint64_t>(session->hex().hexWindowBaseOffset.get());
        if (offset < base || offset - base >= window.size()) return {};
        const auto from = window.begin() + static_cast<std::ptrdiff_t>(offset - base);
        return Bytes(from, from + static_cast<std::ptrdiff_t>(std::min<std::size_t>(count, window.end() - from)));
    }
};

} // namespace kx::test
