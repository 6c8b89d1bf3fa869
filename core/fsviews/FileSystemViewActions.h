#pragma once

#include "foundation/Bytes.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kx {

struct ExFATEntrySetRepair;

// What the directory screens ask of the disk session: staged edits,
// navigation and repairs to run when the edits are written. Every call
// comes from a row's button or an accepted commit. The defaults do
// nothing, so a screen that lacks a destination simply goes nowhere.
class FileSystemViewActions {
public:
    virtual ~FileSystemViewActions() = default;

    virtual void stageEdit(std::uint64_t /*offset*/, const Bytes& /*bytes*/, const std::string& /*title*/) {}
    virtual void jumpToHex(std::uint64_t /*offset*/, const std::string& /*title*/) {}

    // FAT
    virtual void openFATSubdirectory(std::uint64_t /*offset*/, const std::string& /*name*/) {}
    virtual void openFATTable(std::int64_t /*cluster*/, const std::string& /*title*/) {}
    virtual void stageFATEntry(std::int64_t /*cluster*/, std::uint32_t /*rawValue*/) {}

    // exFAT
    virtual void openExFATSubdirectory(std::uint32_t /*firstCluster*/, const std::string& /*name*/,
                                       bool /*noFatChain*/, std::uint64_t /*dataLength*/) {}
    virtual void jumpToExFATFile(std::uint32_t /*firstCluster*/, std::uint64_t /*dataLength*/,
                                 const std::string& /*title*/) {}
    virtual void openExFATClusterChain(std::uint32_t /*firstCluster*/, bool /*noFatChain*/,
                                       std::uint64_t /*dataLength*/) {}
    // An entry set whose checksum (and name hash) must be brought up to
    // date when the staged edits are written.
    virtual void addExFATSetRepair(const ExFATEntrySetRepair& /*repair*/) {}

    // APFS
    virtual void stageAPFSInodeTime(std::uint64_t /*offset*/, const Bytes& /*bytes*/, std::uint64_t /*blockStart*/,
                                    const std::string& /*title*/) {}
    virtual void openAPFSSubdirectory(std::uint64_t /*fileID*/, const std::string& /*name*/) {}
    virtual void jumpToAPFSFile(std::uint64_t /*fileID*/, const std::string& /*title*/) {}
    virtual void followAPFSSymlink(const std::string& /*target*/) {}

    // NTFS
    virtual void openNTFSDirectory(std::uint64_t /*recordNumber*/, const std::string& /*title*/) {}
    virtual void jumpToNTFSAttributeBytes(std::uint64_t /*offset*/, std::optional<std::uint64_t> /*count*/,
                                          const std::string& /*title*/) {}
    virtual void openNTFSRecord(std::uint64_t /*recordNumber*/, const std::string& /*name*/) {}
    // The same time in the $STANDARD_INFORMATION of the record, where it can be found.
    virtual void stageNTFSModifiedTime(std::uint64_t /*recordNumber*/, std::uint64_t /*fileTime*/,
                                       const std::string& /*title*/) {}

    // ISO 9660
    virtual void openISOSubdirectory(std::uint32_t /*extentLBA*/, std::uint32_t /*dataSize*/,
                                     const std::string& /*name*/) {}
    virtual void jumpToISOFile(std::uint32_t /*extentLBA*/, std::uint32_t /*dataSize*/,
                               const std::string& /*title*/) {}
};

} // namespace kx
