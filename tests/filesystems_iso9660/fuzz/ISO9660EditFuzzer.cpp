// libFuzzer entry over the ISO 9660 editing paths that read a hostile image
// before they write it: adding a Joliet tree, inserting and removing records
// in the root, and rewriting the path tables.
//
// An input is the image from sector 16 on, as for the reader target; it is
// written to a file because the editor works on image files.
#include "disk/ImageFileSectorSource.h"
#include "filesystems/iso9660/ISO9660ImageEditor.h"
#include "filesystems/iso9660/ISO9660JolietRetrofit.h"
#include "filesystems/iso9660/ISO9660PathTables.h"
#include "filesystems/iso9660/ISO9660Reader.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

namespace {

constexpr std::size_t systemAreaBytes = 16 * 2048;

std::string imagePath() {
    // Shared memory keeps the writes off the disk.
    const std::string folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return folder + "/kx-iso-edit-fuzz-" + std::to_string(getpid()) + ".iso";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = imagePath();
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        const std::string zeros(systemAreaBytes, '\0');
        file.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const kx::ISO9660Date date{std::chrono::seconds(1700000000)};
    {
        auto image = kx::ImageFileSectorSource::open(path, 2048);
        if (!image) return 0;
        if (auto primary = kx::iso9660ReadPrimaryDescriptorFromFile(*image)) {
            const auto root = primary->rootEntryFirstDataSector;
            const auto rootSize = primary->rootEntrySizeOfData;
            const auto blockSize = primary->sizeOfSector;
            (void)kx::iso9660LastRecordEnd(kx::iso9660ReadDirectoryBytes(*image, root, rootSize, blockSize), blockSize);
            const auto record = kx::iso9660NamedRecord("NEW.TXT;1", false, 20, 5, date, false);
            (void)kx::iso9660InsertDirectoryRecord(*image, root, rootSize, blockSize, record, false);
        }
    }
    {
        auto image = kx::ImageFileSectorSource::open(path, 2048);
        if (image) (void)kx::addJolietTreeToImage(*image, date);
    }
    {
        auto image = kx::ImageFileSectorSource::open(path, 2048);
        if (image) (void)kx::iso9660RegenerateAllPathTables(*image);
    }
    return 0;
}
