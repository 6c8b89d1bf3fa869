/*
 * Implements the recorder, row dump, row search and edit check that the view tests share. A test
 * gives a RecordingActions to a view, and the rows' buttons and editors then append to its lists,
 * which the test compares with expected text or bytes. dumpRows and findRow both walk the property
 * tree depth first, one to print it and the other to pick a row to act on. expectTypedEdit joins
 * the two halves: it finds a row, commits text to it and looks at what the recorder gained.
 */
#include "FSViewTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace kx::test {

// Kept as a structure and not as a line in calls, so that tests can compare the bytes. A test that
// checks only calls will not notice a staged edit.
void RecordingActions::stageEdit(std::uint64_t offset, const Bytes& bytes, const std::string& title) {
    edits.push_back({offset, bytes, title});
}
// The offset is written in decimal right after "hex ", and tests cut it out by that position, so
// the layout of the line must stay: 0x104000 gives "hex 1064960 ...".
void RecordingActions::jumpToHex(std::uint64_t offset, const std::string& title) {
    calls.push_back("hex " + std::to_string(offset) + " " + title);
}
// Several file systems share the word "subdirectory" but put different fields after it: a byte
// offset here, a first cluster, file ID or extent elsewhere.
void RecordingActions::openFATSubdirectory(std::uint64_t offset, const std::string& name) {
    calls.push_back("subdirectory " + std::to_string(offset) + " " + name);
}
void RecordingActions::openFATTable(std::int64_t cluster, const std::string& title) {
    calls.push_back("table " + std::to_string(cluster) + " " + title);
}
void RecordingActions::stageFATEntry(std::int64_t cluster, std::uint32_t rawValue) {
    calls.push_back("entry " + std::to_string(cluster) + " " + std::to_string(rawValue));
}
// "run" stands for noFatChain being set and "chain" for links followed through the FAT, which
// keeps the flag readable in a failed comparison.
void RecordingActions::openExFATSubdirectory(std::uint32_t firstCluster, const std::string& name, bool noFatChain,
                                             std::uint64_t dataLength) {
    calls.push_back("subdirectory " + std::to_string(firstCluster) + " " + name + " " + (noFatChain ? "run" : "chain") +
                    " " + std::to_string(dataLength));
}
void RecordingActions::jumpToExFATFile(std::uint32_t firstCluster, std::uint64_t dataLength, const std::string& title) {
    calls.push_back("file " + std::to_string(firstCluster) + " " + std::to_string(dataLength) + " " + title);
}
void RecordingActions::openExFATClusterChain(std::uint32_t firstCluster, bool noFatChain, std::uint64_t dataLength) {
    calls.push_back("chain " + std::to_string(firstCluster) + " " + (noFatChain ? "run" : "chain") + " " +
                    std::to_string(dataLength));
}
// Combining is left to mergeExFATSetRepair, so repairs holds its result and is not a plain log of
// calls.
void RecordingActions::addExFATSetRepair(const ExFATEntrySetRepair& repair) {
    mergeExFATSetRepair(repairs, repair);
}
// Leaves a trace in both lists: the edit itself, and the start of the block it belongs to as a
// line in calls.
void RecordingActions::stageAPFSInodeTime(std::uint64_t offset, const Bytes& bytes, std::uint64_t blockStart,
                                          const std::string& title) {
    edits.push_back({offset, bytes, title});
    calls.push_back("block " + std::to_string(blockStart));
}
void RecordingActions::openAPFSSubdirectory(std::uint64_t fileID, const std::string& name) {
    calls.push_back("subdirectory " + std::to_string(fileID) + " " + name);
}
void RecordingActions::jumpToAPFSFile(std::uint64_t fileID, const std::string& title) {
    calls.push_back("file " + std::to_string(fileID) + " " + title);
}
void RecordingActions::followAPFSSymlink(const std::string& target) { calls.push_back("follow " + target); }
void RecordingActions::openNTFSDirectory(std::uint64_t recordNumber, const std::string& title) {
    calls.push_back("directory " + std::to_string(recordNumber) + " " + title);
}
// A missing count is written as "-", which keeps it apart from a count of 0.
void RecordingActions::jumpToNTFSAttributeBytes(std::uint64_t offset, std::optional<std::uint64_t> count,
                                                const std::string& title) {
    calls.push_back("bytes " + std::to_string(offset) + " " + (count ? std::to_string(*count) : "-") + " " + title);
}
void RecordingActions::openNTFSRecord(std::uint64_t recordNumber, const std::string& name) {
    calls.push_back("record " + std::to_string(recordNumber) + " " + name);
}
void RecordingActions::stageNTFSModifiedTime(std::uint64_t recordNumber, std::uint64_t fileTime, const std::string& title) {
    calls.push_back("record time " + std::to_string(recordNumber) + " " + std::to_string(fileTime) + " " + title);
}
void RecordingActions::openISOSubdirectory(std::uint32_t extentLBA, std::uint32_t dataSize, const std::string& name) {
    calls.push_back("subdirectory " + std::to_string(extentLBA) + " " + std::to_string(dataSize) + " " + name);
}
void RecordingActions::jumpToISOFile(std::uint32_t extentLBA, std::uint32_t dataSize, const std::string& title) {
    calls.push_back("file " + std::to_string(extentLBA) + " " + std::to_string(dataSize) + " " + title);
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StagedEdit. Failures then show the bytes as hex.
void PrintTo(const StagedEdit& edit, std::ostream* out) {
    *out << edit.offset << " " << hexOf(edit.bytes) << " " << edit.title;
}

namespace {

// Appends one line for the node and then its children one level deeper. The parts come in a fixed
// order because tests compare the whole text. A value that is present but empty still prints " =
// ", so a button row reads "Data (hex) =  [button]" with two spaces.
void dumpInto(const PropertyNodePtr& node, int depth, std::string& out) {
    out += std::string(std::size_t(depth) * 2, ' ') + node->title;
    // An entry editor shows its prefix and edit text in place of the value.
    if (node->valuePrefix)
        out += " = " + *node->valuePrefix + " " + node->editText.value_or("");
    else if (node->value)
        out += " = " + *node->value;
    if (node->valueSuffix)
        out += " " + *node->valueSuffix;
    if (node->fieldOffset)
        out += " @" + std::to_string(*node->fieldOffset);
    // The title decides whether a button is shown and the action whether it is on; an action
    // without a title leaves no mark.
    if (node->actionTitle)
        out += node->action ? " [button]" : " [button off]";
    // Printed from the title alone, so a test that needs the secondary action to exist has to
    // check it separately.
    if (node->secondaryActionTitle)
        out += " [" + *node->secondaryActionTitle + "]";
    if (node->onCommitText || node->dateTimeEditor)
        out += " *";
    out += "\n";
    for (const auto& child : node->children)
        dumpInto(child, depth + 1, out);
}

// A node is tested before its children, and its children before its next sibling. inside turns
// true below a group whose title starts with within and stays true further down; the group itself
// does not count as being inside. Returns null when nothing matches.
PropertyNodePtr findIn(const std::vector<PropertyNodePtr>& nodes, const std::string& title, const std::string& within,
                       bool inside) {
    for (const auto& node : nodes) {
        if ((inside || within.empty()) && node->title == title)
            return node;
        // With within empty the prefix test is skipped, since starts_with would hold for any
        // title.
        if (auto found = findIn(node->children, title, within, inside || (!within.empty() && node->title.starts_with(within))))
            return found;
    }
    return nullptr;
}

} // namespace

std::string dumpRows(const std::vector<PropertyNodePtr>& nodes) {
    std::string out;
    for (const auto& node : nodes)
        dumpInto(node, 0, out);
    return out;
}

PropertyNodePtr findRow(const std::vector<PropertyNodePtr>& nodes, const std::string& title, const std::string& within) {
    return findIn(nodes, title, within, false);
}

std::string hexOf(const Bytes& bytes) {
    std::string text;
    // Two digits and the terminating null take three of the four bytes.
    char pair[4];
    for (std::uint8_t b : bytes) {
        // The digits are upper case without separators, so expected strings must be written the
        // same way: bytes 0x0A and 0xFF give "0AFF".
        std::snprintf(pair, sizeof pair, "%02X", b);
        text += pair;
    }
    return text;
}

// actions must be the recorder the rows were built with, as the commit reaches it through the row
// and not through this parameter. An offset of 0 means a refusal, so an edit expected at offset 0
// cannot be described. A failed ASSERT leaves only this function, and the calling test goes on.
void expectTypedEdit(const std::vector<PropertyNodePtr>& nodes, const TypedEdit& edit, const RecordingActions& actions) {
    SCOPED_TRACE(std::string(edit.title) + " <- " + edit.typed);
    const auto row = findRow(nodes, edit.title);
    ASSERT_TRUE(row && row->onCommitText);
    // Counting from here lets one recorder serve several checks in a row.
    const std::size_t before = actions.edits.size();
    EXPECT_EQ(row->onCommitText(edit.typed), edit.offset != 0);
    if (edit.offset == 0) {
        EXPECT_EQ(actions.edits.size(), before);
        return;
    }
    // Stops here if nothing was staged, because back() on an empty list is undefined.
    ASSERT_EQ(actions.edits.size(), before + 1);
    EXPECT_EQ(actions.edits.back().offset, edit.offset);
    EXPECT_EQ(actions.edits.back().title, edit.title);
    EXPECT_EQ(hexOf(actions.edits.back().bytes), edit.hex);
}

} // namespace kx::test
