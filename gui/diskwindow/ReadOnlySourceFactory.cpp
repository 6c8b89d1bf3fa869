#include "diskwindow/ReadOnlySourceFactory.h"

#include "session/StagedSectorSource.h"

namespace kx {

std::shared_ptr<SectorSource> ReadOnlySourceFactory::openImage(const std::filesystem::path& path, int sectorSize,
                                                               LocatedDiagnostic* failure) {
    auto source = base_->openImage(path, sectorSize, failure);
    // With no edits laid over it, the staged view reads the image as it is and writes nothing.
    return source ? std::make_shared<StagedSectorSource>(std::move(source), PendingEditOverlay{}) : nullptr;
}

std::shared_ptr<SectorSource> ReadOnlySourceFactory::openDevice(const DiskDevice& device, SecretText password) {
    return base_->openDevice(device, std::move(password));
}

} // namespace kx
