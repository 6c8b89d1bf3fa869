#pragma once

#include "diskpanel/DiskPanelActions.h"
#include "session/DiskScreen.h"

#include <functional>
#include <memory>

namespace kx {

class DiskSession;

// The disk panel's callbacks, carried out on the window's session. Every
// button that opens a screen pushes it.
class DiskSessionPanelActions final : public DiskPanelActions {
public:
    DiskSessionPanelActions(DiskSession& session, std::function<void(const std::string& title)> notAvailable);

    void stageEdit(std::uint64_t offset, const Bytes& bytes, const std::string& title) override;
    std::optional<std::uint8_t> pendingByte(std::uint64_t offset) const override;
    void openNodeOrHex(std::uint64_t offset, const std::string& title) override;
    void jumpToHex(std::uint64_t offset, const std::string& title) override;
    void showDirectory(std::uint64_t directoryOffset, const std::string& title, const FATBootRecord& record,
                       DiskFileSystemType type, std::uint64_t volumeOffset) override;
    void openFATTable(std::int64_t startCluster, const std::string& title, const FATBootRecord& record,
                      DiskFileSystemType type, std::uint64_t volumeOffset) override;
    void openNTFSDirectory(std::int64_t mftRecordNumber, const NTFSBootRecord& record, std::uint64_t volumeOffset,
                           const std::string& title) override;
    void openExFATRootDirectory(std::uint32_t firstCluster, const ExFATBootRecord& record, std::uint64_t volumeOffset,
                                const std::string& title) override;
    void openExFATTable(std::uint32_t startCluster, const ExFATBootRecord& record, std::uint64_t volumeOffset,
                        const std::string& title) override;
    void openAPFSDirectory(std::uint64_t inode, const APFSVolumeSuperblock& volume, std::uint64_t containerOffset,
                           const std::string& title) override;
    void showDisassembly(std::uint64_t offset, std::int64_t byteCount, const std::string& title) override;
    void showCodeDisassembly(std::uint64_t fileOffset, const std::string& title) override;
    void openISOPrimaryRootDirectory(const ISO9660PrimaryVolumeDescriptor& primary) override;
    void openISOJolietRootDirectory(const ISO9660PrimaryVolumeDescriptor& primary) override;
    // Adds the tree in the background, then reads the image again.
    void retrofitJolietTree() override;
    // A retrofit writes the image; nothing else should read it meanwhile.
    bool isRetrofittingJolietTree() const;

private:
    // Pushes a screen in structure mode; its view comes from the screen switch.
    void openScreen(DiskScreenKind kind, const std::string& title);

    DiskSession& session_;
    std::function<void(const std::string&)> notAvailable_;
};

} // namespace kx
