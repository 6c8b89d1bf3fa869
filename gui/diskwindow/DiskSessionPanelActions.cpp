/*
 * Translates the disk panel's callbacks into calls on the session. Most openers pack their
 * arguments into a DiskScreenKind and hand it to openScreen, the common path that pushes the
 * screen, moves the offset and loads the content. Staging, hex jumps, ISO roots and the Joliet
 * tree go straight to the session or one of its models instead. Code has two routes: the
 * analyzer's own view where it maps the offset, a plain disassembly screen elsewhere.
 */
#include "diskwindow/DiskSessionPanelActions.h"

#include "foundation/Localizer.h"
#include "session/DiskSession.h"

namespace kx {
namespace {

// Where the firmware loads a boot sector, and the most bytes one code screen shows.
constexpr std::uint64_t kBootCodeLoadAddress = 0x7C00;
constexpr std::int64_t kCodeScreenByteCount = 4096;

} // namespace

DiskSessionPanelActions::DiskSessionPanelActions(DiskSession& session,
                                                 std::function<void(const std::string&)> notAvailable)
    : session_(session), notAvailable_(std::move(notAvailable)) {}

void DiskSessionPanelActions::stageEdit(std::uint64_t offset, const Bytes& bytes, const std::string& title) {
    session_.addPendingEdit(offset, bytes, title);
}

std::optional<std::uint8_t> DiskSessionPanelActions::pendingByte(std::uint64_t offset) const {
    // Looks only at the staged edits, not at the source, so the panel can tell a changed byte from
    // one still as read.
    return session_.pendingEditOverlay().byteAt(offset);
}

void DiskSessionPanelActions::openNodeOrHex(std::uint64_t offset, const std::string& title) {
    session_.showStructureAt(offset, title);
}

void DiskSessionPanelActions::jumpToHex(std::uint64_t offset, const std::string& title) {
    session_.showHex(offset, title, std::nullopt);
}

void DiskSessionPanelActions::openScreen(DiskScreenKind kind, const std::string& title) {
    // The order matters: the mode is structure before the screen arrives, and the push comes
    // before currentScreenOffset, which answers for the screen then current. A screen without an
    // offset leaves the position where it was. The reload comes last, when screen and offset are
    // both set.
    session_.switchDisplayMode(DisplayMode::structure);
    // Each opening gets a fresh ID, so the same directory opened twice makes two separate entries.
    session_.pushScreen(DiskScreen{EntryID::make(), title, std::move(kind)});
    if (auto offset = session_.currentScreenOffset()) session_.currentOffset.set(*offset);
    session_.reloadCurrentScreen();
}

void DiskSessionPanelActions::showDirectory(std::uint64_t directoryOffset, const std::string& title,
                                            const FATBootRecord& record, DiskFileSystemType type,
                                            std::uint64_t volumeOffset) {
    openScreen({DiskScreenKind::Directory{directoryOffset, record, type, volumeOffset}}, title);
}

void DiskSessionPanelActions::openFATTable(std::int64_t startCluster, const std::string& title,
                                           const FATBootRecord& record, DiskFileSystemType type,
                                           std::uint64_t volumeOffset) {
    openScreen({DiskScreenKind::FATTable{startCluster, record, type, volumeOffset}}, title);
}

void DiskSessionPanelActions::openNTFSDirectory(std::int64_t mftRecordNumber, const NTFSBootRecord& record,
                                                std::uint64_t volumeOffset, const std::string& title) {
    // A negative record number opens nothing. Without this test the cast below would turn -1 into
    // 18446744073709551615 and push a screen for that record.
    if (mftRecordNumber < 0) return;
    openScreen({DiskScreenKind::NTFSDirectory{static_cast<std::uint64_t>(mftRecordNumber), record, volumeOffset}},
               title);
}

void DiskSessionPanelActions::openExFATRootDirectory(std::uint32_t firstCluster, const ExFATBootRecord& record,
                                                     std::uint64_t volumeOffset, const std::string& title) {
    // The two flags and the zero after the first cluster are fixed for this entry point; cluster,
    // record and volume offset come from the caller.
    openScreen({DiskScreenKind::ExFATDirectory{firstCluster, true, false, 0, record, volumeOffset}}, title);
}

void DiskSessionPanelActions::openExFATTable(std::uint32_t startCluster, const ExFATBootRecord& record,
                                             std::uint64_t volumeOffset, const std::string& title) {
    openScreen({DiskScreenKind::ExFATTable{startCluster, record, volumeOffset, std::nullopt}}, title);
}

void DiskSessionPanelActions::openAPFSDirectory(std::uint64_t inode, const APFSVolumeSuperblock& volume,
                                                std::uint64_t containerOffset, const std::string& title) {
    openScreen({DiskScreenKind::APFSDirectory{inode, volume, containerOffset}}, title);
}

void DiskSessionPanelActions::showDisassembly(std::uint64_t offset, std::int64_t byteCount, const std::string& title) {
    // The caller sets the length here, and the code is given the boot load address 0x7C00; the
    // fallback in showCodeDisassembly uses a fixed length and 0 instead.
    openScreen({DiskScreenKind::Disassembly{offset, byteCount, kBootCodeLoadAddress}}, title);
}

void DiskSessionPanelActions::showCodeDisassembly(std::uint64_t fileOffset, const std::string& title) {
    // Code the analyzer maps shows at its addresses, with the names it knows.
    // The slice of a universal file that holds the offset is asked, not the
    // one current now.
    const auto offset = static_cast<std::int64_t>(fileOffset);
    // Offsets from 2^63 up turn negative in the cast; they skip the analyzer and take the plain
    // screen below, which uses the unsigned value.
    if (offset >= 0) {
        // Called for its effect, with the result dropped: it has to run before currentAnalyzer is
        // read, or the answer could belong to another slice.
        session_.code().analyzerForOffset(offset);
        if (const auto analyzer = session_.code().currentAnalyzer(); analyzer && analyzer->virtualAddress(offset)) {
            session_.code().showDisassembly(offset, title);
            return;
        }
    }
    // Reached when there is no analyzer or it does not map the offset, for example in a header:
    // 4096 bytes from the offset, with 0 as the address.
    openScreen({DiskScreenKind::Disassembly{fileOffset, kCodeScreenByteCount, 0}}, title);
}

void DiskSessionPanelActions::openISOPrimaryRootDirectory(const ISO9660PrimaryVolumeDescriptor& primary) {
    // Both ISO roots are opened by the file system model, so the steps of openScreen are not run
    // from here.
    session_.fileSystems().openISOPrimaryRoot(primary);
}

void DiskSessionPanelActions::openISOJolietRootDirectory(const ISO9660PrimaryVolumeDescriptor& primary) {
    session_.fileSystems().openISOJolietRoot(primary);
}

void DiskSessionPanelActions::retrofitJolietTree() {
    // The finder's model runs it, closing the image to every other change.
    session_.isoFinder().addJolietTree({});
}

// The state is the finder model's, so a run started from the finder itself counts as well, not
// just one started by the panel.
bool DiskSessionPanelActions::isRetrofittingJolietTree() const { return session_.isoFinder().isAddingJolietTree(); }

} // namespace kx
