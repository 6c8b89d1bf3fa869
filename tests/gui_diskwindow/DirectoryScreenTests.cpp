// The directory screens and the ISO finder in a disk window, on images the
// real tools make at test time.
#include "DirectoryScreenSuite.h"
#include "DiskWindowTestSupport.h"
#include "FixtureTools.h"

#include "diskwindow/DiskDirectoryActions.h"
#include "diskwindow/DiskDirectoryScreen.h"
#include "diskwindow/DiskISOFinderScreen.h"
#include "diskwindow/DiskScreenViews.h"
#include "diskwindow/DiskSessionPanelActions.h"
#include "diskwindow/DiskStructureLensPanel.h"
#include "diskwindow/DiskWindow.h"
#include "filesystems/iso9660/ISO9660Reader.h"
#include "foundation/LocatedDiagnosticText.h"
#include "foundation/Localizer.h"
#include "fsviews/FileURLMimeData.h"
#include "fsviews/ISOFinderGridModel.h"
#include "fsviews/ISOFinderView.h"
#include "propertygrid/PropertyGridView.h"
#include "session/DiskSession.h"

#include <QComboBox>
#include <QDropEvent>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListView>

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>

namespace kx {
namespace {

namespace fs = std::filesystem;
using test::shellQuoted;
using namespace std::chrono;

// Flattens the tree depth first, each node ahead of its children. The pointers are borrowed from
// the grid's nodes, so a list must not be used once the grid has rebuilt them.
void collect(const std::vector<PropertyNodePtr>& nodes, std::vector<PropertyNode*>& into) {
    for (const auto& node : nodes) {
        into.push_back(node.get());
        collect(node->children, into);
    }
}

// Each test gets its own harness, with its own folder and windows. The helpers ask the window for
// its screen at every call instead of keeping one, because opening a directory or switching the
// display mode can put another screen in place.
class DirectoryScreenTest : public test::DirectoryScreenSuite {
protected:
    // Null when the window shows another kind of screen; rows() then returns an empty list and
    // shows() is false.
    DiskDirectoryScreen* directoryScreen(DiskWindow& window) {
        return qobject_cast<DiskDirectoryScreen*>(window.screenView());
    }
    DiskStructureLensPanel* lensPanel(DiskWindow& window) { return window.findChild<DiskStructureLensPanel*>(); }
    std::vector<PropertyNode*> rows(DiskWindow& window) {
        std::vector<PropertyNode*> all;
        if (auto* screen = directoryScreen(window)) collect(screen->grid()->roots(), all);
        return all;
    }
    // Matches a whole title or a whole value, not a part of one. A row without a value can still
    // match by its title.
    bool shows(DiskWindow& window, const std::string& text) {
        for (const auto* row : rows(window))
            if (row->title == text || row->value == text) return true;
        return false;
    }
    // A failed ASSERT here leaves only this helper; the calling test goes on with the failure
    // recorded.
    void saveScreenshot(DiskWindow& window, const char* name) {
        window.resize(1100, 760);
        h.run();
        ASSERT_TRUE(window.grab().save(QString::fromLatin1(name)));
        std::cout << "screenshot: " << fs::absolute(name).string() << "\n";
    }
    // Reads the image file itself, not the session, so edits that are only staged do not show up
    // in the result. Bytes past the end of the file stay zero, since the buffer is zero-filled at
    // its full size before the read.
    Bytes imageBytes(const fs::path& image, std::uint64_t offset, std::size_t count) {
        std::ifstream in(image, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(offset));
        Bytes bytes(count);
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
        return bytes;
    }

    test::DiskWindowHarness h;
};

TEST_F(DirectoryScreenTest, FATRootListsLongNamesAndLabelAndTimeEditsStageTheirBytes) {
    const fs::path content = h.folder / "content";
    fs::create_directories(content / "A folder with a long name");
    std::ofstream(content / "First file with a long name.txt") << "first";
    std::ofstream(content / "SHORT.TXT") << "short";
    const fs::path image = h.folder / "fat.img";
    // mkfs.fat counts the size in blocks of 1024 bytes, so 20000 makes an image of about 20 MB.
    // The cd lets the shell expand the star to the names inside the content folder, which puts
    // them straight into the volume's root.
    test::runChecked("mkfs.fat -C -F 16 -n KXLABEL " + shellQuoted(image.string()) + " 20000 >/dev/null && cd " +
                     shellQuoted(content.string()) + " && mcopy -s -i " + shellQuoted(image.string()) + " * ::/");

    DiskDocument* document = h.openImage(image);
    ASSERT_NE(document, nullptr);
    DiskWindow& window = *document->window();
    DiskSession& session = document->session();
    const auto* volume = session.rootNode.get()->kind.as<DiskPartitionNodeKind::Volume>();
    ASSERT_TRUE(volume && volume->fat);
    // Copies: unlocking reads the tree again, and the old nodes go.
    const FATBootRecord fat = *volume->fat;
    const DiskFileSystemType fsType = volume->fsType;
    // A FAT16 root directory is a fixed area right behind the last FAT copy. With 4 reserved
    // sectors, 2 FATs of 80 sectors and 512-byte sectors it starts at (4 + 160) * 512 = 83968. The
    // file system fills the whole image, so this is also the offset in the file. Widening the FAT
    // count first keeps the product in 64 bits.
    const std::uint64_t root = (fat.reservedSectors + std::uint64_t{fat.numberOfFATs} * fat.sectorsPerFAT) *
                               fat.bytesPerSector;
    // The volume's node reads as a boot record of the detected type, which may be forced.
    DiskStructureLensPanel* lens = lensPanel(window);
    ASSERT_NE(lens, nullptr);
    EXPECT_TRUE(lens->isVisibleTo(&window));
    EXPECT_EQ(lens->lensPicker()->currentText().toStdString(), localized("structure_lens_volume_boot_record"));
    EXPECT_TRUE(lens->fileSystemPicker()->isEnabled());
    EXPECT_EQ(lens->fileSystemPicker()->currentText().toStdString(), localized("structure_lens_fs_fat16"));

    // Comes before the directory is opened, so the rows searched below are built in a session that
    // already allows edits.
    session.unlockForEditing();
    h.run();
    ASSERT_TRUE(session.isEditingEnabled());
    DiskSessionPanelActions(session, [](const std::string&) {})
        .showDirectory(root, "Root", fat, fsType, 0);
    h.run();
    ASSERT_NE(directoryScreen(window), nullptr);
    for (const char* name : {"First file with a long name.txt", "A folder with a long name", "SHORT.TXT"})
        EXPECT_TRUE(shows(window, name)) << name;
    EXPECT_EQ(lens->lensPicker()->currentText().toStdString(), localized("structure_lens_fat_directory"));
    saveScreenshot(window, "gui_diskwindow_fat_directory.png");

    // The label is the volume-label entry's name field: eleven bytes at its slot.
    const auto all = rows(window);
    const std::string nameTitle = localized("dir_entry_name_label");
    // Several rows carry the name title, one for each entry, so the value has to pick out the
    // label's. The test for a value comes before the text is looked at, since a row may have none.
    auto label = std::find_if(all.begin(), all.end(), [&](const PropertyNode* row) {
        return row->title == nameTitle && row->value && row->value->starts_with("KXLABEL");
    });
    ASSERT_NE(label, all.end());
    // Both are needed below: the offset says where the field lies on the disk, and the commit
    // function is what typing a new text into the row would call.
    ASSERT_TRUE((*label)->fieldOffset && (*label)->onCommitText);
    const std::uint64_t labelOffset = *(*label)->fieldOffset;
    // The stored field has a fixed width: seven letters of KXLABEL and four spaces make the eleven
    // bytes. The new name is padded the same way, so no letter of a longer old label could remain
    // behind it.
    const Bytes before = imageBytes(image, labelOffset, 11);
    EXPECT_EQ(std::string(before.begin(), before.end()), "KXLABEL    ");
    // Committing stages one edit in the session, at the label's own offset.
    ASSERT_TRUE((*label)->onCommitText("NEWNAME"));
    ASSERT_EQ(session.pendingEdits.get().size(), 1u);
    EXPECT_EQ(session.pendingEdits.get()[0].offset, labelOffset);
    const Bytes staged = session.pendingEdits.get()[0].newBytes;
    EXPECT_EQ(std::string(staged.begin(), staged.end()), "NEWNAME    ");

    // A modification time becomes its DOS word, little-endian, 22 bytes into the entry.
    const std::string timeTitle = localized("dir_entry_modified_time_label");
    // Collected afresh after the commit, so no pointer from the earlier list is relied on if the
    // grid was rebuilt in between.
    const auto rowsNow = rows(window);
    // The title alone is not enough: the row must also offer a date and time editor and know its
    // place on the disk.
    auto time = std::find_if(rowsNow.begin(), rowsNow.end(), [&](const PropertyNode* row) {
        return row->title == timeTitle && row->dateTimeEditor && row->fieldOffset;
    });
    ASSERT_NE(time, rowsNow.end());
    // DOS time counts in steps of two seconds, so an even number of seconds survives unchanged.
    // The word is 13 << 11 | 14 << 5 | 16 / 2 = 26624 + 448 + 8 = 27080, or 0x69C8, stored as C8
    // 69. The date has its own word and does not enter into these two bytes.
    const sys_seconds picked = sys_days{year{1980} / 1 / 1} + hours{13} + minutes{14} + seconds{16};
    ASSERT_TRUE((*time)->dateTimeEditor->commit(picked));
    // The label's edit is still first in the list; the time is added behind it as a second edit,
    // not merged with it.
    ASSERT_EQ(session.pendingEdits.get().size(), 2u);
    EXPECT_EQ(session.pendingEdits.get()[1].offset, *(*time)->fieldOffset);
    // Entries are 32 bytes long and the root starts on a sector boundary, a multiple of 32, so the
    // remainder is the field's place within its entry.
    EXPECT_EQ((*time)->fieldOffset.value() % 32, 22u);
    EXPECT_EQ(session.pendingEdits.get()[1].newBytes, (Bytes{0xC8, 0x69}));  // 13:14:16

    // From the directory, the bytes at offset 0 read as the volume's boot record.
    session.discardPendingEdits();
    // The lens is applied at the current offset, so the offset has to be moved off the directory
    // before the boot record is picked.
    session.currentOffset.set(0);
    // QComboBox emits activated only when a user picks an item, not when setCurrentIndex is called
    // from code. The test therefore emits the signal itself; without it the lens would not be told
    // of a choice.
    lens->lensPicker()->setCurrentIndex(lens->lensPicker()->findText(
        QString::fromStdString(localized("structure_lens_volume_boot_record"))));
    Q_EMIT lens->lensPicker()->activated(lens->lensPicker()->currentIndex());
    h.run();
    ASSERT_TRUE(session.currentScreen());
    EXPECT_EQ(session.currentScreen()->kind.kindCase(), DiskScreenKind::Case::node);  // in place of the directory
    EXPECT_EQ(lens->lensPicker()->currentText().toStdString(), localized("structure_lens_volume_boot_record"));
}

// A subdirectory whose table entry leads back to its own cluster is listed
// as far as it was read, and the line under the listing says where the
// chain was cut; the intact root shows no such line.
TEST_F(DirectoryScreenTest, ACutDirectoryChainIsNamedUnderTheListing) {
    // No volume label is given here, so the SUB folder gets the first slot of the root, where the
    // test reads it.
    const fs::path image = h.folder / "fat.img";
    test::runChecked("mkfs.fat -C -F 16 " + shellQuoted(image.string()) + " 20000 >/dev/null && mmd -i " +
                     shellQuoted(image.string()) + " ::/SUB");
    // The geometry is worked out from the raw boot sector, independently of the program's own FAT
    // reader. Two-byte fields are little-endian: the bytes 00 02 at offset 11 give 0 | 2 << 8 =
    // 512 bytes per sector.
    const Bytes boot = imageBytes(image, 0, 512);
    const std::uint64_t bytesPerSector = boot[11] | (boot[12] << 8);
    const std::uint64_t clusterSize = bytesPerSector * boot[13];
    const std::uint64_t reserved = boot[14] | (boot[15] << 8);
    const std::uint64_t fatCount = boot[16];
    const std::uint64_t rootEntries = boot[17] | (boot[18] << 8);
    const std::uint64_t fatSectors = boot[22] | (boot[23] << 8);
    const std::uint64_t root = (reserved + fatCount * fatSectors) * bytesPerSector;
    // Cluster data begins behind the fixed root area, which takes 32 bytes an entry: 512 entries
    // fill 16384 bytes.
    const std::uint64_t heap = root + rootEntries * 32;
    const Bytes entry = imageBytes(image, root, 32);  // SUB, the root's first entry
    ASSERT_EQ(std::string(entry.begin(), entry.begin() + 3), "SUB");
    // The low word of the first cluster sits at byte 26 of the entry. FAT16 cluster numbers fit in
    // 16 bits, so the high word is not needed.
    const std::uint16_t cluster = static_cast<std::uint16_t>(entry[26] | (entry[27] << 8));
    {
        // Opening for both reading and writing keeps the file's contents; opening for writing
        // alone would truncate it. The block closes the stream, and so flushes the change, before
        // the program opens the image.
        std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
        // Changes the entry in every FAT copy, so the loop is there whichever copy is read and the
        // copies still agree.
        for (std::uint64_t fat = 0; fat < fatCount; ++fat) {
            // A FAT16 entry takes two bytes, so cluster 3 has its entry 6 bytes into the table.
            // Writing 03 00 there makes cluster 3 its own successor, and following the chain would
            // never reach an end mark.
            file.seekp(static_cast<std::streamoff>((reserved + fat * fatSectors) * bytesPerSector + cluster * 2u));
            const char self[2] = {static_cast<char>(cluster & 0xFF), static_cast<char>(cluster >> 8)};
            file.write(self, 2);
        }
    }

    DiskDocument* document = h.openImage(image);
    ASSERT_NE(document, nullptr);
    DiskWindow& window = *document->window();
    DiskSession& session = document->session();
    const auto* volume = session.rootNode.get()->kind.as<DiskPartitionNodeKind::Volume>();
    ASSERT_TRUE(volume && volume->fat);
    const FATBootRecord fat = *volume->fat;
    const DiskFileSystemType fsType = volume->fsType;
    DiskSessionPanelActions actions(session, [](const std::string&) {});

    // The FAT16 root does not hang on a cluster chain, so the damaged entry cannot affect it. It
    // serves as the counter-case: no diagnostics and a hidden line.
    actions.showDirectory(root, "Root", fat, fsType, 0);
    h.run();
    ASSERT_NE(directoryScreen(window), nullptr);
    EXPECT_TRUE(shows(window, "SUB"));
    EXPECT_TRUE(session.fileSystems().directoryDiagnostics.get().empty());
    EXPECT_FALSE(directoryScreen(window)->diagnosticsLabel()->isVisibleTo(&window));

    // Cluster numbers start at 2, so cluster 2 lies at the heap's first byte and cluster 3 one
    // cluster size further on.
    const std::uint64_t subdirectory = heap + (cluster - 2u) * clusterSize;
    actions.showDirectory(subdirectory, "SUB", fat, fsType, 0);
    h.run();
    ASSERT_NE(directoryScreen(window), nullptr);
    // One loop gives one diagnostic, not one for every time round. Its index is the cluster whose
    // entry leads back, and its offset is that cluster's place in the image, which here is also
    // the start of the directory.
    const auto diagnostics = session.fileSystems().directoryDiagnostics.get();
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_EQ(diagnostics[0].kind, "fat_chain_loop");
    EXPECT_EQ(diagnostics[0].structure, "fat_structure_cluster_chain");
    EXPECT_EQ(diagnostics[0].index, cluster);
    EXPECT_EQ(diagnostics[0].offset, subdirectory);
    // Taken from the screen on show now, after the second directory was opened. The text must
    // equal the shared formatter's output and also contain the localized name of the structure, so
    // a raw key in its place would fail.
    QLabel* line = directoryScreen(window)->diagnosticsLabel();
    EXPECT_TRUE(line->isVisibleTo(&window));
    EXPECT_EQ(line->text().toStdString(), diagnosticLine(diagnostics[0]));
    EXPECT_NE(line->text().toStdString().find(localized("fat_structure_cluster_chain")), std::string::npos);
    // The cluster that was read is still listed: "." and "..".
    EXPECT_FALSE(session.fileSystems().directorySlots.get().empty());
}

TEST_F(DirectoryScreenTest, NTFSAndExFATRootsListTheirEntriesAndAnNTFSFileOpensAsItsRecord) {
    const fs::path ntfsImage = h.folder / "ntfs.img";
    const fs::path host = h.folder / "note.txt";
    std::ofstream(host) << "a note";
    // mkntfs needs -F to accept a plain file instead of a block device. ntfscp writes the note
    // into the image without mounting it, so this part needs no driver.
    test::runChecked("truncate -s 16M " + shellQuoted(ntfsImage.string()) + " && mkntfs -F -f -Q " +
                     shellQuoted(ntfsImage.string()) + " >/dev/null && ntfscp -f " + shellQuoted(ntfsImage.string()) +
                     " " + shellQuoted(host.string()) + " 'A note with a long name.txt' >/dev/null");
    DiskDocument* ntfsDocument = h.openImage(ntfsImage);
    ASSERT_NE(ntfsDocument, nullptr);
    DiskWindow& ntfsWindow = *ntfsDocument->window();
    DiskSession& ntfsSession = ntfsDocument->session();
    const auto* ntfs = ntfsSession.rootNode.get()->kind.as<DiskPartitionNodeKind::Volume>();
    ASSERT_TRUE(ntfs && ntfs->ntfs);
    // NTFS reserves MFT record 5 for the root directory, so the root can be opened without looking
    // it up first.
    constexpr std::int64_t kRootRecord = 5;
    DiskSessionPanelActions(ntfsSession, [](const std::string&) {}).openNTFSDirectory(kRootRecord, *ntfs->ntfs, 0, "Root");
    h.run();
    ASSERT_NE(directoryScreen(ntfsWindow), nullptr);
    EXPECT_TRUE(shows(ntfsWindow, "A note with a long name.txt"));
    // The file system's own metadata files are listed along with the user's.
    EXPECT_TRUE(shows(ntfsWindow, "$MFT"));
    saveScreenshot(ntfsWindow, "gui_diskwindow_ntfs_directory.png");
    // The record number is chosen by the tool that copied the file, so it is looked up by name in
    // the entries the session has just read. It stays empty if the name is not among them, which
    // the assertion catches before it is used.
    std::optional<std::uint64_t> noteRecord;
    for (const auto& entry : ntfsSession.fileSystems().ntfsDirectoryEntries.get())
        if (entry.name == "A note with a long name.txt") noteRecord = entry.mftRecordNumber;
    ASSERT_TRUE(noteRecord);
    // The actions object is given the kind of the screen on show, so the directory must still be
    // open at this point.
    DiskDirectoryActions(ntfsSession, ntfsSession.currentScreen()->kind)
        .openNTFSRecord(*noteRecord, "A note with a long name.txt");
    h.run();
    ASSERT_NE(directoryScreen(ntfsWindow), nullptr);
    EXPECT_EQ(ntfsSession.currentScreen()->kind.kindCase(), DiskScreenKind::Case::ntfsMFTRecord);
    EXPECT_TRUE(ntfsSession.fileSystems().ntfsMFTRecord.get());
    EXPECT_FALSE(rows(ntfsWindow).empty());
    saveScreenshot(ntfsWindow, "gui_diskwindow_ntfs_record.png");

    const fs::path exFATImage = h.folder / "exfat.img";
    test::runChecked("truncate -s 8M " + shellQuoted(exFATImage.string()) + " && mkfs.exfat -L KXLABEL " +
                     shellQuoted(exFATImage.string()) + " >/dev/null");
    DiskDocument* exFATDocument = h.openImage(exFATImage);
    ASSERT_NE(exFATDocument, nullptr);
    DiskWindow& exFATWindow = *exFATDocument->window();
    DiskSession& exFATSession = exFATDocument->session();
    const auto* exFAT = exFATSession.rootNode.get()->kind.as<DiskPartitionNodeKind::Volume>();
    ASSERT_TRUE(exFAT && exFAT->exFAT);
    // Unlike NTFS, exFAT has no fixed place for its root: the boot record names the first cluster,
    // which is passed on from there.
    DiskSessionPanelActions(exFATSession, [](const std::string&) {})
        .openExFATRootDirectory(exFAT->exFAT->firstClusterOfRootDirectory, *exFAT->exFAT, 0, "Root");
    h.run();
    ASSERT_NE(directoryScreen(exFATWindow), nullptr);
    EXPECT_FALSE(exFATSession.fileSystems().exFATDirectoryRecords.get().empty());
    bool label = false;
    // Searches within the values, so the label is found even if a row shows it together with other
    // text. Once found, the flag stays set for the remaining rows.
    for (const auto* row : rows(exFATWindow)) label = label || (row->value && row->value->find("KXLABEL") != std::string::npos);
    EXPECT_TRUE(label);
    saveScreenshot(exFATWindow, "gui_diskwindow_exfat_directory.png");
}

// The driver writes a file that fits in free space as one run without a FAT
// chain; its table entries are made up from the run, never read as free.
TEST_F(DirectoryScreenTest, AnExFATTableOfAFileWithoutAFATChainFollowsItsRunFromRowToRow) {
    const fs::path image = h.folder / "contiguous.img";
    test::runChecked("truncate -s 8M " + shellQuoted(image.string()) + " && mkfs.exfat " +
                     shellQuoted(image.string()) + " >/dev/null");
    {
        // The mount object lives only in this block and is gone before the image is opened below.
        // The output stream is a temporary, closed at the end of its statement and so before the
        // mount goes.
        test::FuseMount mount("mount.exfat-fuse", image.string(), h.folder / "mnt");
        ASSERT_TRUE(mount.mounted()) << mount.failure();  // scripts/test installs the FUSE drivers
        std::ofstream(h.folder / "mnt" / "run.bin", std::ios::binary) << test::seededBytes(70000, 7);
    }
    DiskDocument* document = h.openImage(image);
    ASSERT_NE(document, nullptr);
    DiskWindow& window = *document->window();
    DiskSession& session = document->session();
    const auto* volume = session.rootNode.get()->kind.as<DiskPartitionNodeKind::Volume>();
    ASSERT_TRUE(volume && volume->exFAT);
    // A reference is enough here, where the FAT tests make a copy: this test never unlocks the
    // session, so the tree that holds the record is not read again for that reason.
    const ExFATBootRecord& exFAT = *volume->exFAT;
    DiskSessionPanelActions(session, [](const std::string&) {})
        .openExFATRootDirectory(exFAT.firstClusterOfRootDirectory, exFAT, 0, "Root");
    h.run();
    std::optional<ExFATDirectoryEntry> file;
    // Only records that form a file set can yield a named file; the root also holds records of
    // other kinds, which are passed over.
    for (const auto& record : session.fileSystems().exFATDirectoryRecords.get())
        if (const auto* set = record.fileSet())
            if (auto entry = set->directoryEntry(); entry && entry->name == "run.bin") file = entry;
    ASSERT_TRUE(file);
    // The precondition of the whole test: with an ordinary FAT chain the table would be read from
    // the disk and nothing would have to be made up.
    ASSERT_TRUE(file->noFatChain);
    // The range includes both ends. With 4096-byte clusters, for example, 70000 bytes need 18
    // clusters, since 17 hold only 69632; a file starting at cluster 10 would then run from 10 to
    // 27.
    const auto run = exFAT.contiguousClusterRange(file->firstCluster, file->dataLength, true);
    ASSERT_TRUE(run);
    // At least three clusters, so the loop below runs at least twice and meets both a cluster with
    // a successor and the last one without.
    ASSERT_GE(run->last, run->first + 2);

    // The data length goes along with the first cluster because no FAT entry marks the end of such
    // a file; its length is what tells where the run stops.
    DiskDirectoryActions(session, session.currentScreen()->kind)
        .openExFATClusterChain(file->firstCluster, true, file->dataLength);
    h.run();
    // "Next" on each row opens the table at the following cluster, still
    // over the file's run, down to its end.
    for (std::int64_t cluster = run->first; cluster < static_cast<std::int64_t>(run->last); ++cluster) {
        SCOPED_TRACE(cluster);
        const std::string title = localizedFormat("fat_cluster_row_label_format", {cluster});
        PropertyNode* row = nullptr;
        // The rows are collected again in every pass, because the action has put a new table on
        // show.
        for (auto* candidate : rows(window))
            if (candidate->title == title) row = candidate;
        ASSERT_TRUE(row && row->action);
        row->action();
        h.run();
        // Kept in a local so that the table pointer taken from its kind below stays valid for the
        // rest of the pass.
        const std::optional<DiskScreen> screen = session.currentScreen();
        ASSERT_TRUE(screen);
        const auto* table = screen->kind.as<DiskScreenKind::ExFATTable>();
        ASSERT_NE(table, nullptr);
        // Only the start moves on by one; the run must be handed over whole, or the next table
        // could not tell where the file ends.
        EXPECT_EQ(table->startCluster, cluster + 1);
        EXPECT_EQ(table->contiguousRun, (std::pair<std::int64_t, std::int64_t>{run->first, run->last}));
        const auto& entries = session.fileSystems().fatTableEntries.get();
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries.front().cluster, cluster + 1);
        // Made up from the run: each cluster leads to the next, the last to none.
        EXPECT_EQ(entries.front().value.kind(), FATClusterValue::Kind::implicit);
        // For a run from 10 to 12, the row of cluster 10 opens the table at 11, whose entry leads
        // to 12. The row of 11 opens it at 12, whose entry leads nowhere.
        const bool last = cluster + 1 == static_cast<std::int64_t>(run->last);
        EXPECT_EQ(entries.front().value.payload(),
                  last ? std::nullopt : std::optional<std::uint32_t>(static_cast<std::uint32_t>(cluster + 2)));
    }
}

TEST_F(DirectoryScreenTest, ISODirectoryTableAndFinderListTheImageAndDroppedFilesAreImported) {
    const fs::path content = h.folder / "content";
    fs::create_directories(content / "inside");
    std::ofstream(content / "inside" / "inner file.txt") << "inner";
    std::ofstream(content / "A file with a long Joliet name.txt") << "joliet";
    const fs::path image = h.folder / "joliet.iso";
    // The -J option adds the Joliet tree, which keeps the long mixed-case names that the checks
    // below look for.
    test::runChecked("xorriso -as mkisofs -quiet -J -o " + shellQuoted(image.string()) + " " +
                     shellQuoted(content.string()));

    DiskDocument* document = h.openImage(image);
    ASSERT_NE(document, nullptr);
    DiskWindow& window = *document->window();
    DiskSession& session = document->session();
    // The primary descriptor is read straight from the session's source and is what the action
    // starts from, though the directory it opens is the Joliet one.
    const auto primary = readISO9660PrimaryVolumeDescriptor(*session.source.get());
    ASSERT_TRUE(primary);
    DiskSessionPanelActions(session, [](const std::string&) {}).openISOJolietRootDirectory(*primary);
    h.run();
    ASSERT_NE(directoryScreen(window), nullptr);
    EXPECT_TRUE(shows(window, "A file with a long Joliet name.txt"));
    EXPECT_TRUE(shows(window, "inside"));
    ASSERT_NE(lensPanel(window), nullptr);
    EXPECT_FALSE(lensPanel(window)->lensPicker()->isEnabled());  // no lens reads an ISO directory
    saveScreenshot(window, "gui_diskwindow_iso_directory.png");

    // The finder shows the same directory; a folder opened in it keeps the finder.
    QStringList launched;
    // Stands in for the desktop's launcher: it records the path and reports failure, which leads
    // to the alert. It captures a local list by reference, so it must not be called after this
    // test's body ends.
    h.services->openExternally = [&](const QString& path) {
        launched << path;
        return false;  // no application for it on this desktop
    };
    session.switchDisplayMode(DisplayMode::isoFinder);
    h.run();
    auto* finder = qobject_cast<DiskISOFinderScreen*>(window.screenView());
    ASSERT_NE(finder, nullptr);
    // Takes the screen as an argument and returns a copy of the names, since the finder is fetched
    // anew several times below and an older set must not depend on it.
    auto names = [&](DiskISOFinderScreen* screen) {
        std::set<std::string> shown;
        for (const auto& entry : screen->finder().state().entries) shown.insert(entry.name);
        return shown;
    };
    EXPECT_TRUE(names(finder).count("A file with a long Joliet name.txt"));
    // A file no application opens is named in an alert.
    for (const auto& entry : finder->finder().state().entries)
        if (entry.name == "A file with a long Joliet name.txt") finder->finder().itemMenuEntries(entry).front().action();
    h.run();
    // One try to open and one warning: the failure is reported once, under the name the file has
    // in the image.
    ASSERT_EQ(launched.size(), 1);
    EXPECT_TRUE(launched.front().endsWith(QStringLiteral("A file with a long Joliet name.txt")))
        << launched.front().toStdString();
    ASSERT_EQ(h.prompts.warnings.size(), 1);
    EXPECT_TRUE(h.prompts.warnings.front().contains(QStringLiteral("“A file with a long Joliet name.txt”")))
        << h.prompts.warnings.front().toStdString();
    saveScreenshot(window, "gui_diskwindow_iso_finder.png");

    // Dropping local files copies them into the directory on show.
    session.unlockForEditing();
    h.run();
    // Importing needs an unlocked session; the unlock above has to be finished by the event run
    // before this is asked.
    ASSERT_TRUE(session.isoFinder().canModifyISO());
    // Unlocking may have replaced the screen, so the pointer from before it must not be used
    // again.
    finder = qobject_cast<DiskISOFinderScreen*>(window.screenView());
    ASSERT_NE(finder, nullptr);
    const fs::path dropped = h.folder / "Dropped in from outside.txt";
    std::ofstream(dropped) << "dropped";
    // The drop events keep only a plain pointer to this data and do not own it, so it has to
    // outlive both of them.
    auto mime = fileURLMimeData({dropped});
    // Offers a move as the only possible action. Accepting it would let the source side delete the
    // user's original, so the import has to refuse it.
    QDropEvent moved(QPointF(10, 10), Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    finder->finder().handleDrop(&moved);
    h.run();
    EXPECT_FALSE(names(finder).count("Dropped in from outside.txt"));  // a move is not taken
    // The same drop with copying among the possible actions; a move being offered as well does not
    // stop the import.
    QDropEvent copied(QPointF(10, 10), Qt::CopyAction | Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    finder->finder().handleDrop(&copied);
    h.run();
    // The import can put a new finder in place, so it is fetched again before the names are read.
    finder = qobject_cast<DiskISOFinderScreen*>(window.screenView());
    ASSERT_NE(finder, nullptr);
    EXPECT_TRUE(names(finder).count("Dropped in from outside.txt"));
    EXPECT_FALSE(session.isoFinder().lastISOWriteError.get());

    const ISO9660DirectoryEntry* folder = nullptr;
    for (const auto& entry : finder->finder().state().entries)
        if (entry.name == "inside") folder = &entry;
    ASSERT_NE(folder, nullptr);
    // The selection lives in the session, so a finder made anew shows it.
    const ISO9660DirectoryEntry opened = *folder;
    // This reference is good only until the display mode is switched; the selection has to be made
    // before that.
    ISOFinderView& grid = finder->finder();
    for (int row = 0; row < grid.model()->rowCount(); ++row)
        if (const auto* entry = grid.model()->entryAt(grid.model()->index(row)); entry && entry->name == opened.name)
            grid.grid()->selectionModel()->select(grid.model()->index(row), QItemSelectionModel::ClearAndSelect);
    // Selecting through the grid's own selection model takes the path a click would take, and the
    // choice must arrive in the session as the full entry.
    EXPECT_EQ(session.isoFinder().isoFinderSelection.get(), opened);
    session.switchDisplayMode(DisplayMode::structure);
    h.run();
    session.switchDisplayMode(DisplayMode::isoFinder);
    h.run();
    finder = qobject_cast<DiskISOFinderScreen*>(window.screenView());
    ASSERT_NE(finder, nullptr);
    EXPECT_EQ(finder->finder().state().selection, opened);
    // The folder is opened by its extent and size, as its directory record gives them; the name
    // goes along as the title.
    DiskDirectoryActions(session, session.currentScreen()->kind)
        .openISOSubdirectory(opened.extentLBA, opened.dataSize, opened.name);
    h.run();
    EXPECT_EQ(session.hexSettings.displayMode.get(), DisplayMode::isoFinder);
    // The selected entry belonged to the parent directory, so opening another one clears it.
    EXPECT_FALSE(session.isoFinder().isoFinderSelection.get());
    finder = qobject_cast<DiskISOFinderScreen*>(window.screenView());
    ASSERT_NE(finder, nullptr);
    // Compares the whole set, so a leftover entry of the parent directory would fail as surely as
    // an absent file.
    EXPECT_EQ(names(finder), std::set<std::string>{"inner file.txt"});
    // A Joliet folder carries its primary-tree mirror.
    const auto current = session.currentScreen();  // a copy: keep it while its kind is read
    ASSERT_TRUE(current);
    const auto* shown = current->kind.as<DiskScreenKind::ISODirectory>();
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->mirror);
}

} // namespace
} // namespace kx
