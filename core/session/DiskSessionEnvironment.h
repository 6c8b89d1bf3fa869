#pragma once

#include "disk/DiskDevice.h"
#include "disk/DiskUtility.h"
#include "disk/SecretText.h"
#include "disk/SectorSource.h"
#include "foundation/Executor.h"
#include "foundation/Localizer.h"
#include "foundation/LocatedDiagnostic.h"
#include "foundation/SettingsStore.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

namespace kx {

// Opens the sources a disk session reads. Runs off the main thread.
class DiskSourceFactory {
public:
    virtual ~DiskSourceFactory() = default;
    // Nothing when the file cannot be opened at all; then failure, when
    // given, says why.
    virtual std::shared_ptr<SectorSource> openImage(const std::filesystem::path& path, int sectorSize,
                                                    LocatedDiagnostic* failure) = 0;
    // Throws PrivilegedDeviceSectorSource::OpenError (or another
    // std::exception) when the device cannot be read.
    virtual std::shared_ptr<SectorSource> openDevice(const DiskDevice& device, SecretText password) = 0;
};

// Image files, and devices read through the elevated copy command.
class SystemDiskSourceFactory final : public DiskSourceFactory {
public:
    explicit SystemDiskSourceFactory(std::shared_ptr<DiskUtility> utility) : utility_(std::move(utility)) {}
    std::shared_ptr<SectorSource> openImage(const std::filesystem::path& path, int sectorSize,
                                            LocatedDiagnostic* failure) override;
    std::shared_ptr<SectorSource> openDevice(const DiskDevice& device, SecretText password) override;

private:
    std::shared_ptr<DiskUtility> utility_;
};

// The services a disk session runs on; the program passes the real ones,
// tests the manual executor, an in-memory store and fakes. The executor,
// store and localizer outlive every session.
struct DiskSessionEnvironment {
    Executor& executor;
    SettingsStore& settings;
    const Localizer& localizer;
    std::function<std::chrono::system_clock::time_point()> clock = [] { return std::chrono::system_clock::now(); };
    std::shared_ptr<DiskUtility> diskUtility;
    std::shared_ptr<DiskSourceFactory> sources;
};

} // namespace kx
