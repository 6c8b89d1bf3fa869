#pragma once

#include "foundation/Bytes.h"

#include <cstdint>
#include <string>

namespace kx {

// A parsed primary or Joliet supplementary volume descriptor.
struct ISO9660PrimaryVolumeDescriptor {
    std::uint8_t type = 0;
    std::string signature;
    std::uint8_t version = 0;
    std::string null1;
    std::string systemIdentifier;
    std::string volumeIdentifier;
    std::string null2;
    std::uint32_t numberOfSectors = 0;
    std::string null3;
    std::uint16_t sizeOfSet = 0;
    std::uint16_t numberOfSequence = 0;
    std::uint16_t sizeOfSector = 0;
    std::uint32_t sizeOfPathtable = 0;
    std::uint32_t sectorOf1PathtableLE = 0;
    std::uint32_t sectorOf2PathtableLE = 0;
    std::uint32_t sectorOf1PathtableBE = 0;
    std::uint32_t sectorOf2PathtableBE = 0;
    std::uint32_t rootEntryFirstDataSector = 0;
    std::uint32_t rootEntrySizeOfData = 0;
    std::string volumeSet;
    std::string vendor;
    std::string dataPreparer;
    std::string application;
    std::string copyright;
    std::string abstractFile;
    std::string bibliographicalFile;
    std::string dateOfCreation;
    std::string dateOfModification;
    std::string dateOfExpire;
    std::string effectiveDate;
    std::uint8_t fileStructureVersion = 0;
    std::string zero1;
    std::string reservedForApplications;
    std::string zero2;

    // Never fails: fields past the end of the bytes read as 0 or empty text.
    // With ucs2Texts the identifiers are UTF-16 big-endian (Joliet).
    static ISO9660PrimaryVolumeDescriptor parse(ByteView bytes, bool ucs2Texts);

    bool operator==(const ISO9660PrimaryVolumeDescriptor&) const = default;
};

} // namespace kx
