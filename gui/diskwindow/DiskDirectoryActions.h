#pragma once

#include "fsviews/FileSystemViewActions.h"
#include "session/DiskScreen.h"

namespace kx {

class DiskSession;

// The rows' actions of one directory, table or record screen, carried out
// on the session with the locations of the screen they were built for, so
// a row of an older screen never acts on the one shown now.
class DiskDirectoryActions final : public FileSystemViewActions {
public:
    DiskDirectoryActions(DiskSession& session, DiskScreenKind screen);

    void stageEdit(std::uint64_t offset, const Bytes& bytes, const std::string& title) override;
    void jumpToHex(std::uint64_t offset, const std::string& title) override;

    void openFATSubdirectory(std::uint64_t offset, const std::string& name) override;
    void openFATTable(std::int64_t cluster, const std::string& title) override;
    void stageFATEntry(std::int64_t cluster, std::uint32_t rawValue) override;

    void openExFATSubdirectory(std::uint32_t firstCluster, const std::string& name, bool noFatChain,
                               std::uint64_t dataLength) override;
    void jumpToExFATFile(std::uint32_t firstCluster, std::uint64_t dataLength, const std::string& title) override;
    void openExFATClusterChain(std::uint32_t firstCluster, bool noFatChain, std::uint64_t dataLength) override;
    void addExFATSetRepair(const ExFATEntrySetRepair& repair) override;

    void stageAPFSInodeTime(std::uint64_t offset, const Bytes& bytes, std::uint64_t blockStart,
                            const std::string& title) override;
    void openAPFSSubdirectory(std::uint64_t fileID, const std::string& name) override;
    void jumpToAPFSFile(std::uint64_t fileID, const std::string& title) override;
    void followAPFSSymlink(const std::string& target) override;

    void openNTFSDirectory(std::uint64_t recordNumber, const std::string& title) override;
    void jumpToNTFSAttributeBytes(std::uint64_t offset, std::optional<std::uint64_t> count,
                                  const std::string& title) override;
    void openNTFSRecord(std::uint64_t recordNumber, const std::string& name) override;
    void stageNTFSModifiedTime(std::uint64_t recordNumber, std::uint64_t fileTime, const std::string& title) override;

    void openISOSubdirectory(std::uint32_t extentLBA, std::uint32_t dataSize, const std::string& name) override;
    void jumpToISOFile(std::uint32_t extentLBA, std::uint32_t dataSize, const std::string& title) override;

private:
    DiskSession& session_;
    DiskScreenKind screen_;
};

// Byte offset of an ISO extent; a recorded sector size of 0 counts as 1.
std::uint64_t isoExtentByteOffset(std::uint32_t extentLBA, std::uint16_t sectorSize);

} // namespace kx
