#include "ISOSessionTestSupport.h"

#include "filesystems/iso9660/ISO9660ImageBuilder.h"
#include "filesystems/iso9660/ISO9660ImageEditor.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

using namespace std::chrono;
using test::SessionHarness;

std::optional<ISO9660DirectoryEntry> entryCalled(DiskSession& session, const std::string& upperName) {
    for (const auto& entry : test::listShown(session))
        if (iso9660DCharacterName(entry.name) == upperName) return entry;
    return std::nullopt;
}

// Folder, file and delete on images of both tools, with and without Joliet
// and Rock Ridge; enough new files to move the root to a new extent. The
// checking tools and an extraction must see exactly the changes.
TEST(DiskSessionISOEdits, EditsReadBackInTheISOTools) {
    for (const char* tool : {"xorriso", "genisoimage", "isoinfo", "isovfy"}) test::requireTool(tool);
    for (const auto& maker : test::isoMakers()) {
        SCOPED_TRACE(maker.label);
        test::TemporaryFolder dir;
        test::writeFileText(dir / "src/readme.txt", "hello\n");
        test::writeFileText(dir / "src/docs/a.txt", "a\n");
        test::writeFileText(dir / "src/gone.txt", "bye\n");
        const auto path = dir / "edit.iso";
        test::makeISO(maker, path, dir / "src");
        const auto before = test::checkedTrees(path, dir / "x0", maker.joliet);

        SessionHarness harness;
        test::openOnRoot(harness, path, maker.joliet);
        const auto rootBefore = test::shownISODirectory(*harness);
        auto gone = entryCalled(*harness, "GONE.TXT");
        ASSERT_TRUE(gone);
        ASSERT_TRUE(test::createFile(harness, "new file.txt", "fresh"));
        ASSERT_TRUE(test::createFolder(harness, "New Folder"));
        ASSERT_TRUE(test::deleteEntry(harness, *gone));
        std::vector<std::string> padding;
        for (int i = 0; i < 60; ++i) padding.push_back("padding_file_number_" + std::to_string(i) + ".txt");
        for (const auto& name : padding) ASSERT_TRUE(test::createFile(harness, name)) << name;
        EXPECT_FALSE(harness->isoFinder().lastISOWriteError.get());
        // The root outgrew its block: the screen follows it to its new extent.
        EXPECT_NE(test::shownISODirectory(*harness).extentLBA, rootBefore.extentLBA);
        EXPECT_TRUE(test::shownEntry(*harness, maker.joliet ? "new file.txt" : "NEW_FILE.TXT"));

        auto expected = before;
        auto change = [&](std::map<std::string, std::string>& tree, bool dNames) {
            auto name = [&](const std::string& n) { return dNames ? iso9660DCharacterName(n) : n; };
            // Tool-made primary names carry a ";1" version.
            std::erase_if(tree, [](const auto& item) { return iso9660DCharacterName(item.first).starts_with("GONE.TXT"); });
            tree[name("new file.txt")] = "fresh";
            tree[name("New Folder") + "/"] = "";
            for (const auto& n : padding) tree[name(n)] = "";
        };
        change(expected.primary, true);
        if (maker.joliet) change(expected.joliet, false);
        const auto after = test::checkedTrees(path, dir / "x1", maker.joliet);
        EXPECT_EQ(after.primary, expected.primary);
        EXPECT_EQ(after.joliet, expected.joliet);
    }
}

// A directory may list one name twice; delete removes the record that was
// chosen (name and extent), in the shown tree and in the mirror, where the
// lossy d-character names of two Joliet names can be equal too.
TEST(DiskSessionISOEdits, DeleteRemovesTheChosenOfTwoEqualNames) {
    for (const char* tool : {"isoinfo", "isovfy"}) test::requireTool(tool);
    test::TemporaryFolder dir;
    const auto path = dir / "dup.iso";
    const ISO9660Date date = sys_days(year(2024) / 5 / 17);
    test::writeFileBytes(path, makeEmptyISO9660Image("DUPS", date));
    SessionHarness harness;
    auto image = test::openOnRoot(harness, path, true);
    const auto root = test::shownISODirectory(*harness);
    ASSERT_TRUE(root.mirror);
    // Two files: Joliet "dup.txt" and "Dup.txt", both "DUP.TXT" in the
    // primary tree, laid down record by record as another tool could.
    std::vector<std::uint32_t> extents;
    for (const char* content : {"first", "second"})
        extents.push_back(*iso9660AppendExtent(*image, test::view(content), 2048));
    const std::vector<std::string> jolietNames{"dup.txt", "Dup.txt"};
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(iso9660InsertDirectoryRecord(*image, root.extentLBA, root.dataSize, 2048,
                                                 iso9660NamedRecord(jolietNames[i], false, extents[i], 6, date, true),
                                                 true));
        ASSERT_TRUE(iso9660InsertDirectoryRecord(*image, root.mirror->extentLBA, root.mirror->dataSize, 2048,
                                                 iso9660NamedRecord("DUP.TXT", false, extents[i], 6, date, false),
                                                 false));
    }
    iso9660UpdateVolumeSpaceSize(*image, 2048);

    auto second = test::shownEntry(*harness, "Dup.txt");
    ASSERT_TRUE(second);
    ASSERT_TRUE(test::deleteEntry(harness, *second));
    const auto primary = test::isoinfoListing(path, false);
    ASSERT_EQ(primary.count("DUP.TXT"), 1u);
    EXPECT_EQ(primary.at("DUP.TXT").extentLBA, extents[0]);
    const auto joliet = test::isoinfoListing(path, true);
    EXPECT_EQ(joliet.count("dup.txt"), 1u);
    EXPECT_EQ(joliet.count("Dup.txt"), 0u);

    // A primary-only directory with one name twice.
    harness->replaceCurrentScreen([&] {
        auto screen = test::isoRootScreen(*image, false);
        auto& kind = std::get<DiskScreenKind::ISODirectory>(screen.kind.value);
        kind.mirror.reset();
        return screen;
    }());
    ASSERT_TRUE(iso9660InsertDirectoryRecord(*image, root.mirror->extentLBA, root.mirror->dataSize, 2048,
                                             iso9660NamedRecord("DUP.TXT", false, extents[1], 6, date, false), false));
    ISO9660DirectoryEntry later{"DUP.TXT", false, extents[1], 6, std::nullopt};
    ASSERT_TRUE(test::deleteEntry(harness, later));
    const auto remaining = test::isoinfoListing(path, false);
    ASSERT_EQ(remaining.count("DUP.TXT"), 1u);
    EXPECT_EQ(remaining.at("DUP.TXT").extentLBA, extents[0]);
    EXPECT_FALSE(test::deleteEntry(harness, later));
    EXPECT_TRUE(harness->isoFinder().lastISOWriteError.get());
}

// Staged edits hold offsets that an ISO change could move: while any are
// staged the image is not touched. Neither are names that are no single
// path component.
TEST(DiskSessionISOEdits, RefusedChangesLeaveTheImageAlone) {
    test::TemporaryFolder dir;
    const auto path = dir / "gate.iso";
    test::writeFileBytes(path, makeEmptyISO9660Image("GATE", sys_days(year(2024) / 1 / 1)));
    const Bytes original = test::readFileBytes(path);
    SessionHarness harness;
    test::openOnRoot(harness, path, true);

    harness->addPendingEdit(0x8001, Bytes{'X'}, "identifier");
    EXPECT_FALSE(test::createFolder(harness, "Staged"));
    EXPECT_FALSE(test::createFile(harness, "staged.txt", "x"));
    EXPECT_EQ(harness->isoFinder().lastISOWriteError.get(), Localizer::shared().text("iso_write_edits_staged"));
    harness->discardPendingEdits();

    for (const char* name : {"..", ".", "a/b", ""}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(test::createFolder(harness, name));
        EXPECT_EQ(harness->isoFinder().lastISOWriteError.get(), Localizer::shared().text("iso_write_invalid_name"));
    }
    EXPECT_FALSE(test::createFile(harness, std::string_view("nul\0name", 8)));
    EXPECT_EQ(test::readFileBytes(path), original);

    // Without an ISO directory on screen nothing is even tried.
    harness->pushScreen(DiskScreen::node(EntryID::make(), "node"));
    EXPECT_FALSE(test::createFolder(harness, "Elsewhere"));
    EXPECT_FALSE(harness->isoFinder().lastISOWriteError.get());
    EXPECT_EQ(test::readFileBytes(path), original);
}

// A change writes the image in the background: before that work runs the
// image is untouched and nothing is reported, and every other change is
// refused. Its outcome comes back on the window's thread; a failure of the
// write is a failure with its reason, and one for an image the session no
// longer shows leaves the new image's screens alone.
TEST(DiskSessionISOEdits, ChangesWriteInTheBackgroundAndReportTheirOutcome) {
    test::TemporaryFolder dir;
    const auto path = dir / "later.iso";
    test::writeFileBytes(path, makeEmptyISO9660Image("LATER", sys_days(year(2024) / 1 / 1)));
    const Bytes original = test::readFileBytes(path);
    SessionHarness harness;
    test::openOnRoot(harness, path, true);
    auto& finder = harness->isoFinder();
    std::vector<bool> outcomes;
    auto record = [&](bool succeeded) { outcomes.push_back(succeeded); };

    finder.createISOFolder("Later", record);
    EXPECT_TRUE(finder.isISOBusy());
    EXPECT_TRUE(outcomes.empty());
    EXPECT_EQ(test::readFileBytes(path), original);
    finder.createISOFile("meanwhile.txt", {}, record);
    EXPECT_EQ(outcomes, std::vector<bool>{false});
    EXPECT_EQ(finder.lastISOWriteError.get(), Localizer::shared().text("iso_write_busy"));
    harness.run();
    EXPECT_EQ(outcomes, (std::vector<bool>{false, true}));
    EXPECT_FALSE(finder.isISOBusy());
    ASSERT_TRUE(test::shownEntry(*harness, "Later"));
    EXPECT_FALSE(test::shownEntry(*harness, "meanwhile.txt"));

    // The name is taken: the write refuses it in the background.
    const Bytes withFolder = test::readFileBytes(path);
    finder.createISOFolder("Later", record);
    EXPECT_EQ(outcomes.size(), 2u);
    harness.run();
    EXPECT_EQ(outcomes, (std::vector<bool>{false, true, false}));
    EXPECT_TRUE(finder.lastISOWriteError.get());
    EXPECT_FALSE(finder.isISOBusy());
    EXPECT_EQ(test::readFileBytes(path), withFolder);

    // Another image is opened while a failing change runs.
    finder.createISOFolder("Later", record);
    test::writeFileBytes(dir / "other.iso", makeEmptyISO9660Image("OTHER", sys_days(year(2024) / 1 / 1)));
    test::openOnRoot(harness, dir / "other.iso", true);
    harness.run();
    EXPECT_EQ(outcomes.back(), false);
    EXPECT_FALSE(finder.lastISOWriteError.get());
    EXPECT_FALSE(finder.isISOBusy());
}

} // namespace
} // namespace kx
