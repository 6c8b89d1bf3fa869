/*
 * Lets a test build the property panel for a single node and check what its rows show and do, with
 * no real session behind it. PanelFixture hands its node, sector size, lock flag and findings to
 * DiskPropertyPanel::build together with a fake that writes down requests. The returned tree is
 * then flattened to text with dump or searched by titles with findRow, and a row's callbacks lead
 * back into the fake. That fake is shared by the builds of one fixture: navigation calls pile up
 * in it, while commit clears the staged edits before each new text.
 */
#pragma once

#include "disk/ImageFileSectorSource.h"
#include "diskpanel/DiskPanelActions.h"
#include "diskpanel/DiskPropertyPanel.h"
#include "partitions/DiskStructureAnalysis.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace kx::test {

// Equality covers the title as well as offset and bytes, so an expected edit must name the field
// exactly as the row does.
struct StagedEdit {
    std::uint64_t offset = 0;
    Bytes bytes;
    std::string title;
    bool operator==(const StagedEdit&) const = default;
};

// Lets GoogleTest print an edit readably when a comparison fails: four bytes at 84 come out as "84
// [40000000] FAT Length".
inline std::ostream& operator<<(std::ostream& out, const StagedEdit& edit) {
    out << edit.offset << " [";
    for (auto byte : edit.bytes) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", byte);
        out << hex;
    }
    return out << "] " << edit.title;
}

// Records what the rows ask of the session; staged edits form the pending
// overlay that later commits read, as the session's does.
class FakeDiskPanelActions final : public DiskPanelActions {
public:
    // In the order staged, oldest first; pendingByte depends on that order.
    std::vector<StagedEdit> staged;
    // One line per navigation request, in call order. Tests compare these texts literally, so
    // changing a prefix or the order of the parts below breaks their expectations.
    std::vector<std::string> calls;

    void stageEdit(std::uint64_t offset, const Bytes& bytes, const std::string& title) override {
        staged.push_back({offset, bytes, title});
    }
    std::optional<std::uint8_t> pendingByte(std::uint64_t offset) const override {
        // Searched from the newest edit back, so where two edits overlap the later one wins. An
        // edit of 4 bytes at 80 answers for 80 to 83: offset 82 yields its third byte, and 84 is
        // left to older edits.
        for (auto it = staged.rbegin(); it != staged.rend(); ++it)
            if (offset >= it->offset && offset - it->offset < it->bytes.size())
                return it->bytes[offset - it->offset];
        // Empty means that no staged edit covers the byte, which is different from a staged zero.
        return std::nullopt;
    }
    void openNodeOrHex(std::uint64_t offset, const std::string& title) override {
        calls.push_back("node " + std::to_string(offset) + " " + title);
    }
    void jumpToHex(std::uint64_t offset, const std::string& title) override {
        calls.push_back("hex " + std::to_string(offset) + " " + title);
    }
    void showDirectory(std::uint64_t offset, const std::string& title, const FATBootRecord&, DiskFileSystemType type,
                       std::uint64_t volume) override {
        // The boot record parameter is unnamed and left out of the text, so a test can't see from
        // the call which record the row passed on.
        calls.push_back("directory " + std::to_string(offset) + " " + title + " " + displayName(type) + " " +
                        std::to_string(volume));
    }
    void openFATTable(std::int64_t cluster, const std::string& title, const FATBootRecord&, DiskFileSystemType type,
                      std::uint64_t volume) override {
        calls.push_back("table " + std::to_string(cluster) + " " + title + " " + displayName(type) + " " +
                        std::to_string(volume));
    }
    void openNTFSDirectory(std::int64_t record, const NTFSBootRecord&, std::uint64_t volume,
                           const std::string& title) override {
        // From here on the title comes last, after the numbers, whereas the directory and table
        // lines above put it right after the first number.
        calls.push_back("ntfs " + std::to_string(record) + " " + std::to_string(volume) + " " + title);
    }
    void openExFATRootDirectory(std::uint32_t cluster, const ExFATBootRecord&, std::uint64_t volume,
                                const std::string& title) override {
        calls.push_back("exfat root " + std::to_string(cluster) + " " + std::to_string(volume) + " " + title);
    }
    void openExFATTable(std::uint32_t cluster, const ExFATBootRecord&, std::uint64_t volume,
                        const std::string& title) override {
        calls.push_back("exfat table " + std::to_string(cluster) + " " + std::to_string(volume) + " " + title);
    }
    void openAPFSDirectory(std::uint64_t inode, const APFSVolumeSuperblock& volume, std::uint64_t container,
                           const std::string& title) override {
        calls.push_back("apfs directory " + std::to_string(inode) + " of " + volume.volumeName + " " +
                        std::to_string(container) + " " + title);
    }
    void showDisassembly(std::uint64_t offset, std::int64_t count, const std::string& title) override {
        calls.push_back("disassembly " + std::to_string(offset) + " " + std::to_string(count) + " " + title);
    }
    void showCodeDisassembly(std::uint64_t offset, const std::string& title) override {
        calls.push_back("code " + std::to_string(offset) + " " + title);
    }
    void openISOPrimaryRootDirectory(const ISO9660PrimaryVolumeDescriptor& primary) override {
        calls.push_back("primary root " + std::to_string(primary.rootEntryFirstDataSector));
    }
    void openISOJolietRootDirectory(const ISO9660PrimaryVolumeDescriptor& primary) override {
        // Joliet requests are handed the primary descriptor too, so the number is the primary
        // root's sector; the wording is what tells the two ISO calls apart.
        calls.push_back("joliet root of primary " + std::to_string(primary.rootEntryFirstDataSector));
    }
    void retrofitJolietTree() override { calls.push_back("retrofit"); }
};

// One line per row: indent, title | value | offset | editable (e, or date for a
// date editor) | button | byteRange.
inline void dumpRows(const std::vector<PropertyNodePtr>& rows, std::ostringstream& out, int depth = 0) {
    // Parents are written before their children, two spaces deeper per level. A missing value
    // prints like an empty one, which is why group rows show two spaces between the first bars.
    for (const auto& row : rows) {
        out << std::string(2 * depth, ' ') << row->title << " | " << row->value.value_or("") << " | "
            << (row->fieldOffset ? std::to_string(*row->fieldOffset) : "-") << " | " << (row->onCommitText ? "e" : row->dateTimeEditor ? "date" : "-")
            << " | "
            << (row->actionTitle ? (row->action ? "button" : "inactive") : "-")
            << (row->actionTargetKind
                    ? (*row->actionTargetKind == PropertyNode::ActionTargetKind::binary ? ":binary" : ":structure")
                    : "")
            << " | "
            << (row->byteRange ? std::to_string(row->byteRange->lower) + "-" + std::to_string(row->byteRange->upper)
                               : "-")
            << "\n";
        dumpRows(row->children, out, depth + 1);
    }
}

inline std::string dump(const std::vector<PropertyNodePtr>& rows) {
    std::ostringstream out;
    dumpRows(rows, out);
    return out.str();
}

// The row reached by following titles from the top level.
inline PropertyNodePtr findRow(const std::vector<PropertyNodePtr>& rows, const std::vector<std::string>& path) {
    // Walks one level per title and gives null as soon as a title is missing, or when the path is
    // empty. Rows are matched by exact title.
    const std::vector<PropertyNodePtr>* level = &rows;
    PropertyNodePtr found;
    for (const auto& title : path) {
        found = nullptr;
        for (const auto& row : *level)
            if (row->title == title) {
                // The first of several siblings with the same title wins; later ones can't be
                // reached by path.
                found = row;
                break;
            }
        if (!found)
            return nullptr;
        // Points into the tree that rows holds, so it stays valid when found is reset at the start
        // of the next round.
        level = &found->children;
    }
    return found;
}

// A panel over one node with a fake session.
struct PanelFixture {
    DiskPartitionNode node;
    // Copies of a fixture share this one fake, and so its recorded calls and edits.
    std::shared_ptr<FakeDiskPanelActions> actions = std::make_shared<FakeDiskPanelActions>();
    std::int64_t sectorSize = 512;

    // Makes a new tree from the node as it is now. After changing the node a test has to build
    // again, as a tree made earlier is not refreshed.
    DiskPanelTree build(bool editable, PlausibilityFindings findings = {}) const {
        return DiskPropertyPanel::build(DiskPanelContext{node, sectorSize, editable, std::move(findings), actions});
    }
    // Commits text into the row at path of an editable panel; the staged edits of that commit.
    std::vector<StagedEdit> commit(const std::vector<std::string>& path, const std::string& text, bool* accepted = nullptr) {
        const auto tree = build(true);
        auto row = findRow(tree.rows, path);
        // GoogleTest's ASSERT macros need a function returning void, so the failure is reported
        // here and the return below stops the work. In that case accepted keeps the caller's
        // value.
        EXPECT_TRUE(row && row->onCommitText) << path.back();
        if (!row || !row->onCommitText)
            return {};
        // Cleared after the lookup and before the callback, so the commit reads no pending bytes
        // from an earlier one and the result holds this commit's edits alone.
        actions->staged.clear();
        const bool ok = row->onCommitText(text);
        if (accepted)
            *accepted = ok;
        return actions->staged;
    }
};

// A committed text and the edits it must stage; none when it is refused.
struct CommitCase {
    // Titles from the top level down to the row; it must not be empty, since its last title is
    // used in messages.
    std::vector<std::string> path;
    std::string text;
    std::vector<StagedEdit> expected;
};

inline void runCommitCases(PanelFixture& fixture, const std::vector<CommitCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.back() + " <- \"" + c.text + "\"");
        bool accepted = false;
        const auto staged = fixture.commit(c.path, c.text, &accepted);
        // Ties the callback's answer to the edits: a text that is accepted but stages nothing
        // fails, and so does one that is refused after staging something.
        EXPECT_EQ(accepted, !c.expected.empty());
        EXPECT_EQ(staged, c.expected);
    }
}

inline DiskPartitionNode analyzeImage(const std::filesystem::path& image) {
    auto source = ImageFileSectorSource::open(image);
    EXPECT_TRUE(source);
    return analyzeDiskStructure(*source);
}

// Null when the node has no child list or the index is past its end. Otherwise the pointer borrows
// from node and must not outlive it.
inline const DiskPartitionNode* childAt(const DiskPartitionNode& node, std::size_t index) {
    return node.children && index < node.children->size() ? &(*node.children)[index] : nullptr;
}


} // namespace kx::test
