#pragma once

#include "session/DiskSessionEnvironment.h"

#include <memory>

namespace kx {

// Opens image files through another factory and refuses every write to them.
class ReadOnlySourceFactory final : public DiskSourceFactory {
public:
    explicit ReadOnlySourceFactory(std::shared_ptr<DiskSourceFactory> base) : base_(std::move(base)) {}
    std::shared_ptr<SectorSource> openImage(const std::filesystem::path& path, int sectorSize,
                                            LocatedDiagnostic* failure) override;
    std::shared_ptr<SectorSource> openDevice(const DiskDevice& device, SecretText password) override;

private:
    std::shared_ptr<DiskSourceFactory> base_;
};

} // namespace kx
