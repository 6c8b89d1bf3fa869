/*
 * Opens an image file directly and a device through the disk utility that the factory holds.
 */
#include "session/DiskSessionEnvironment.h"

#include "disk/ImageFileSectorSource.h"
#include "disk/PrivilegedDeviceSectorSource.h"

namespace kx {

std::shared_ptr<SectorSource> SystemDiskSourceFactory::openImage(const std::filesystem::path& path, int sectorSize,
                                                                 LocatedDiagnostic* failure) {
    return ImageFileSectorSource::open(path, sectorSize, failure);
}

std::shared_ptr<SectorSource> SystemDiskSourceFactory::openDevice(const DiskDevice& device, SecretText password) {
    PrivilegedDeviceSectorSource::Options options;
    // The shared pointer is copied, not moved, so the factory can open further devices with the
    // same utility; the other options keep their defaults.
    options.utility = utility_;
    return PrivilegedDeviceSectorSource::create(device, std::move(password), std::move(options));
}

} // namespace kx
