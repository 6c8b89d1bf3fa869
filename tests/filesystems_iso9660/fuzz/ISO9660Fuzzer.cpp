// libFuzzer entry over the ISO 9660 reader: the descriptor set, the primary
// and Joliet descriptors, and the directory tree below their roots.
//
// An input is the image from sector 16 on; the system area before it is
// zeros and is added here, so that mutations land on descriptors and records.
#include "disk/MemorySectorSource.h"
#include "filesystems/iso9660/ISO9660PathTables.h"
#include "filesystems/iso9660/ISO9660Reader.h"

#include <cstddef>
#include <cstdint>
#include <set>

namespace {

constexpr std::size_t systemAreaBytes = 16 * 2048;

void listTree(kx::SectorSource& source, std::uint32_t rootLBA, std::uint32_t rootSize, std::uint16_t blockSize,
              bool ucs2) {
    // A few levels, as someone browsing the image would open them.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pending{{rootLBA, rootSize}};
    std::set<std::uint32_t> seen;
    for (std::size_t i = 0; i < pending.size() && i < 32; ++i) {
        if (!seen.insert(pending[i].first).second) continue;
        for (const auto& entry : kx::readISO9660Directory(source, pending[i].first, pending[i].second, blockSize, 0, ucs2))
            if (entry.isDirectory) pending.emplace_back(entry.extentLBA, entry.dataSize);
    }
    (void)kx::iso9660CollectDirectories(source, rootLBA, rootSize, blockSize, ucs2);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kx::Bytes image(systemAreaBytes, 0);
    image.insert(image.end(), data, data + size);
    kx::MemorySectorSource source(std::move(image), 2048, false);
    (void)kx::iso9660FindTerminatorSector(source);
    (void)kx::iso9660FindPrimaryDescriptorOffset(source);
    if (auto primary = kx::readISO9660PrimaryVolumeDescriptor(source))
        listTree(source, primary->rootEntryFirstDataSector, primary->rootEntrySizeOfData, primary->sizeOfSector, false);
    if (auto joliet = kx::scanISO9660VolumeDescriptorSet(source)) {
        auto descriptor = kx::ISO9660PrimaryVolumeDescriptor::parse(source.read(*joliet, 2048), true);
        listTree(source, descriptor.rootEntryFirstDataSector, descriptor.rootEntrySizeOfData, descriptor.sizeOfSector, true);
    }
    return 0;
}
