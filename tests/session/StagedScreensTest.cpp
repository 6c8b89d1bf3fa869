// Screens show staged edits before they are written: node structures read
// through the staged bytes, directories read them on staging and drop them
// on discard; after a write the tree and the history follow the new names.
#include "DiskImageFixtures.h"
#include "SessionTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

namespace fs = std::filesystem;
using test::SessionHarness;
using Kind = DiskPartitionNodeKind;

constexpr std::uint64_t kFirstEntryName = 1024 + 56;  // GPT entry 1's name: 72 bytes of UTF-16LE
constexpr std::uint64_t kFAT32LabelOffset = 71;       // in the boot sector, 11 bytes

Bytes utf16(const std::string& text, std::size_t size) {
    Bytes bytes;
    for (char c : text) bytes.insert(bytes.end(), {static_cast<std::uint8_t>(c), 0});
    bytes.resize(size, 0);
    return bytes;
}

Bytes padded(const std::string& text, std::size_t size) {
    Bytes bytes(text.begin(), text.end());
    bytes.resize(size, ' ');
    return bytes;
}

std::optional<Kind> stagedKind(SessionHarness& h, const DiskPartitionNode& node) {
    std::optional<Kind> kind;
    h->readNodeAsStaged(std::make_shared<const DiskPartitionNode>(node),
                        [&](std::optional<Kind> read) { kind = std::move(read); });
    h.run();
    return kind;
}

std::string firstEntryName(const std::optional<Kind>& kind) {
    const auto* gpt = kind ? kind->as<Kind::GPTHeaderSector>() : nullptr;
    return gpt && !gpt->entries.empty() ? gpt->entries.front().name : "(none)";
}

std::string fatLabel(const std::optional<Kind>& kind) {
    const auto* volume = kind ? kind->as<Kind::Volume>() : nullptr;
    return volume && volume->fat ? volume->fat->volumeLabel : "(none)";
}

TEST(StagedScreensTest, NodesReadThroughStagedEditsAndTheTreeTakesTheWrittenNames) {
    test::TemporaryFolder folder;
    SessionHarness h;
    h.openImage(test::makeNamedGPTImage(folder));
    h->unlockForEditing();
    h.run();
    ASSERT_TRUE(h->isEditingEnabled());
    const auto before = h->rootNode.get();
    ASSERT_TRUE(before && before->children && before->children->size() == 2);
    const DiskPartitionNode gptHeader = before->children->at(0);
    const DiskPartitionNode partition = before->children->at(1);
    ASSERT_EQ(partition.title, "FATPART (FAT32)");
    // History: the root, the GPT header, the partition (named after the node).
    h->showStructureAt(gptHeader.startByteOffset, "GPT");
    h->showStructureAt(partition.startByteOffset, "Partition");
    ASSERT_EQ(h->history.get().back().title, "FATPART (FAT32)");

    h->addPendingEdit(kFirstEntryName, utf16("RENAMED", 72), "Name");
    h->addPendingEdit(partition.startByteOffset + kFAT32LabelOffset, padded("NEWLABEL", 11), "Label");
    EXPECT_EQ(firstEntryName(stagedKind(h, gptHeader)), "RENAMED");
    EXPECT_EQ(fatLabel(stagedKind(h, partition)).substr(0, 8), "NEWLABEL");
    // Staging changes no node of the tree.
    EXPECT_EQ(h->rootNode.get(), before);
    EXPECT_EQ(firstEntryName(gptHeader.kind), "FATPART");

    h->discardPendingEdits();
    h.run();
    EXPECT_EQ(firstEntryName(stagedKind(h, gptHeader)), "FATPART");
    EXPECT_EQ(fatLabel(stagedKind(h, partition)).substr(0, 8), "FATLABEL");

    h->addPendingEdit(kFirstEntryName, utf16("RENAMED", 72), "Name");
    std::optional<bool> applied;
    h->applyPendingEdits([&](bool ok) { applied = ok; });
    h.run();
    ASSERT_EQ(applied, true) << h->lastApplyEditsError.get().value_or("");

    // Read again: the header's entry and the partition's entry and title
    // carry the new name; the volume was not written. The header keeps its
    // identifier; the partition on screen was refreshed as a new node.
    const auto after = h->rootNode.get();
    ASSERT_TRUE(after && after->children && after->children->size() == 2);
    const auto& newHeader = after->children->at(0);
    const auto& newPartition = after->children->at(1);
    EXPECT_EQ(newHeader.id, gptHeader.id);
    EXPECT_EQ(firstEntryName(newHeader.kind), "RENAMED");
    EXPECT_EQ(newPartition.title, "RENAMED (FAT32)");
    const auto* volume = newPartition.kind.as<Kind::Volume>();
    ASSERT_TRUE(volume && volume->gptEntry && volume->fat);
    EXPECT_EQ(volume->gptEntry->name, "RENAMED");
    EXPECT_EQ(volume->fat->volumeLabel.substr(0, 8), "FATLABEL");
    // The breadcrumb entry of the partition's screen follows its node.
    std::vector<std::string> titles;
    for (const auto& screen : h->history.get()) titles.push_back(h->breadcrumbTitle(screen));
    EXPECT_EQ(titles.at(2), "RENAMED (FAT32)");
}

// The exFAT label: a count at byte 1 and UTF-16 units from byte 2 of its slot.
std::string exFATLabel(const DiskSession& session) {
    for (const auto& record : session.fileSystems().exFATDirectoryRecords.get())
        if (const auto* slot = record.special(); slot && slot->typeCode() == 3 && slot->bytes.size() == 32) {
            std::string label;
            for (int i = 0; i < std::min<int>(slot->bytes[1], 11); ++i) label += static_cast<char>(slot->bytes[2 + 2 * i]);
            return label;
        }
    return "(none)";
}

TEST(StagedScreensTest, AnExFATRootShowsAStagedLabelUntilItIsDiscarded) {
    test::TemporaryFolder folder;
    const fs::path image = folder / "exfat.img";
    test::runChecked("truncate -s 16M " + test::shellQuoted(image.string()) + " && mkfs.exfat -L OLDLABEL " +
                     test::shellQuoted(image.string()) + " >/dev/null");
    SessionHarness h;
    h.openImage(image);
    h->unlockForEditing();
    h.run();
    const auto* volume = h->rootNode.get()->kind.as<Kind::Volume>();
    ASSERT_TRUE(volume && volume->exFAT);
    const ExFATBootRecord& exFAT = *volume->exFAT;
    h->openScreen({DiskScreenKind::ExFATDirectory{exFAT.firstClusterOfRootDirectory, true, false, 0, exFAT, 0}},
                  "Root");
    h.run();
    ASSERT_EQ(exFATLabel(*h), "OLDLABEL");
    std::uint64_t slot = 0;
    for (const auto& record : h->fileSystems().exFATDirectoryRecords.get())
        if (const auto* special = record.special(); special && special->typeCode() == 3) slot = special->absoluteOffset;

    Bytes label = utf16("NEWEX", 22);
    label.insert(label.begin(), 5);
    h->addPendingEdit(slot + 1, label, "Label");
    h.run();
    EXPECT_EQ(exFATLabel(*h), "NEWEX");

    h->discardPendingEdits();
    h.run();
    EXPECT_EQ(exFATLabel(*h), "OLDLABEL");
}

} // namespace
} // namespace kx
