/*
 * Imports host files and folders into ISO images through the session's finder, then judges the
 * result from outside the session. The accepted case records the image's trees before the import,
 * adds what was dropped to that record, and requires the trees read back afterwards to match
 * exactly. The refused cases compare the image byte for byte instead. An import only starts when
 * it is asked for, so its answer is checked after harness.run(), while refusals for a busy image
 * or staged edits answer at once.
 */
#include "ISOSessionTestSupport.h"

#include "filesystems/iso9660/ISO9660Format.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace kx {
namespace {

using test::SessionHarness;

// A dropped folder with hidden and empty files, a folder that must move to
// a new extent while it fills, a link loop, a link to a file and a pipe.
std::map<std::string, std::string> makeDroppedTree(const std::filesystem::path& drop) {
    // Keys start with "drop/" and folders end in a slash. The links and the pipe made below are
    // left out on purpose, so an import that carried one over would fail the exact comparison.
    std::map<std::string, std::string> expected{
        {"drop/", ""}, {"drop/hello.txt", "hi\n"}, {"drop/.hidden", "h"}, {"drop/empty.bin", ""},
        {"drop/sub/", ""}, {"drop/sub/deep/", ""}, {"drop/sub/deep/leaf.txt", "leaf"}, {"drop/many/", ""},
    };
    // Names have at least 27 characters. In Joliet that is 54 bytes plus 33 fixed ones, so 40
    // records need at least 3480 bytes and outgrow a 2048-byte block.
    for (int i = 0; i < 40; ++i) expected["drop/many/long_file_name_number_" + std::to_string(i) + ".txt"] = "m";
    for (const auto& [path, contents] : expected)
        if (path.back() != '/') test::writeFileText(drop.parent_path() / path, contents);
    // The target is relative to drop/sub, so the link leads back to drop, and following it would
    // never end.
    std::filesystem::create_directory_symlink("..", drop / "sub/loop");
    std::filesystem::create_symlink("hello.txt", drop / "link.txt");
    EXPECT_EQ(::mkfifo((drop / "fifo").c_str(), 0600), 0);
    return expected;
}

std::map<std::string, std::string> inPrimaryNames(const std::map<std::string, std::string>& tree) {
    std::map<std::string, std::string> primary;
    for (const auto& [path, contents] : tree) {
        std::string mapped;
        std::size_t start = 0;
        // Each path component is mapped by itself so that the slashes survive. For "drop/sub/"
        // start goes 0, 5, 9 and stops at the size, leaving no empty last component.
        while (start < path.size()) {
            const auto slash = path.find('/', start);
            const auto end = slash == std::string::npos ? path.size() : slash;
            mapped += iso9660DCharacterName(path.substr(start, end - start));
            if (slash != std::string::npos) mapped += '/';
            start = end + 1;
        }
        // Two paths with the same mapped name would collapse into one entry, so the names in the
        // tree must stay distinct after mapping.
        primary[mapped] = contents;
    }
    return primary;
}

TEST(DiskSessionISOImport, DroppedTreeReadsBackInTheISOTools) {
    for (const char* tool : {"xorriso", "genisoimage", "isoinfo", "isovfy"}) test::requireTool(tool);
    for (const auto* maker : {&test::isoMakers()[1], &test::isoMakers()[3]}) {
        SCOPED_TRACE(maker->label);
        test::TemporaryFolder dir;
        test::writeFileText(dir / "src/readme.txt", "hello\n");
        const auto path = dir / "import.iso";
        test::makeISO(*maker, path, dir / "src");
        const auto before = test::checkedTrees(path, dir / "x0", maker->joliet);
        const auto dropped = makeDroppedTree(dir / "drop");
        test::writeFileText(dir / "second.txt", "second");

        SessionHarness harness;
        test::openOnRoot(harness, path, maker->joliet);
        // A list rather than a flag, so that a callback answering twice or not at all shows up.
        std::vector<bool> results;
        harness->isoFinder().importIntoISO({dir / "drop"}, [&](bool ok) { results.push_back(ok); });
        // One import at a time: a second drop waits in the queue, every
        // other change is refused until the queue is empty.
        harness->isoFinder().importIntoISO({dir / "second.txt"}, [&](bool ok) { results.push_back(ok); });
        EXPECT_TRUE(harness->isoFinder().isISOBusy());
        std::optional<bool> meanwhile;
        harness->isoFinder().createISOFolder("Meanwhile", [&](bool ok) { meanwhile = ok; });
        EXPECT_EQ(meanwhile, false);
        EXPECT_EQ(harness->isoFinder().lastISOWriteError.get(), Localizer::shared().text("iso_write_busy"));
        // Going elsewhere meanwhile leaves the screen gone to alone.
        harness->pushScreen(DiskScreen::node(EntryID::make(), "elsewhere"));
        harness.run();
        EXPECT_EQ(harness->currentScreen()->title, "elsewhere");
        EXPECT_EQ(results, (std::vector<bool>{true, true}));
        EXPECT_FALSE(harness->isoFinder().isISOBusy());
        EXPECT_FALSE(harness->isoFinder().isoImportProgress.get());
        // The refused folder set this error earlier; it must be gone once the queued imports
        // succeed.
        EXPECT_FALSE(harness->isoFinder().lastISOWriteError.get());

        auto expectedJoliet = before.joliet;
        auto expectedPrimary = before.primary;
        auto added = dropped;
        added["second.txt"] = "second";
        if (maker->joliet) expectedJoliet.insert(added.begin(), added.end());
        const auto primaryAdded = inPrimaryNames(added);
        expectedPrimary.insert(primaryAdded.begin(), primaryAdded.end());
        const auto after = test::checkedTrees(path, dir / "x1", maker->joliet);
        EXPECT_EQ(after.joliet, expectedJoliet);
        EXPECT_EQ(after.primary, expectedPrimary);
    }
}

TEST(DiskSessionISOImport, RefusedDropsLeaveTheImageAlone) {
    for (const char* tool : {"xorriso"}) test::requireTool(tool);
    test::TemporaryFolder dir;
    test::writeFileText(dir / "src/readme.txt", "hello\n");
    const auto path = dir / "import.iso";
    test::makeISO(test::isoMakers()[1], path, dir / "src");
    const Bytes original = test::readFileBytes(path);
    // 4 GiB do not fit a record's length; the file is sparse, so cheap.
    test::writeFileText(dir / "big/small.txt", "s");
    test::writeFileText(dir / "big/huge.bin", "");
    // This is 4294967296 bytes, one more than a 32-bit length can hold. The widening cast matters,
    // as the shift would overflow an int.
    std::filesystem::resize_file(dir / "big/huge.bin", std::uint64_t{4} << 30);

    SessionHarness harness;
    test::openOnRoot(harness, path, true);
    struct Case {
        std::filesystem::path item;
        const char* error;
    } cases[] = {{dir / "missing", "iso_write_source_unreadable"}, {dir / "big", "iso_write_file_too_large"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        std::optional<bool> result;
        harness->isoFinder().importIntoISO({c.item}, [&](bool ok) { result = ok; });
        harness.run();
        EXPECT_EQ(result, false);
        EXPECT_EQ(harness->isoFinder().lastISOWriteError.get(), Localizer::shared().text(c.error));
    }
    // Also shows that small.txt was not left behind when its folder was refused for huge.bin.
    EXPECT_EQ(test::readFileBytes(path), original);

    harness->addPendingEdit(0x8001, Bytes{'X'}, "identifier");
    std::optional<bool> staged;
    harness->isoFinder().importIntoISO({dir / "src/readme.txt"}, [&](bool ok) { staged = ok; });
    // Checked without harness.run(), since a staged edit has to refuse the import immediately.
    EXPECT_EQ(staged, false);
    EXPECT_EQ(harness->isoFinder().lastISOWriteError.get(), Localizer::shared().text("iso_write_edits_staged"));
}

} // namespace
} // namespace kx
