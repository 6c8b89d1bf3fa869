// A Joliet tree added to an image made by xorriso moves the primary root
// and puts the set terminator where the root began. Every screen, watch and
// queued change must follow, or be refused; none may write into the old
// root. Checked with isoinfo, isovfy and an osirrox extraction.
#include "ISOSessionTestSupport.h"

#include "filesystems/iso9660/ISO9660ImageEditor.h"
#include "filesystems/iso9660/ISO9660Reader.h"
#include "partitions/DiskStructureAnalysis.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <set>
#include <tuple>

namespace kx {
namespace {

using namespace std::chrono_literals;
using test::SessionHarness;
using K = DiskScreenKind;

constexpr std::uint64_t kBlock = 2048;

std::string busyText() { return Localizer::shared().text("iso_write_busy"); }

using test::OpenedImage;
using test::withoutVersions;

// What an image's tree and the model's disagree on, by path.
std::string differences(const std::map<std::string, std::string>& image,
                        const std::map<std::string, std::string>& model) {
    std::string text;
    for (const auto& [path, contents] : image)
        if (!model.count(path))
            text += " only in the image: " + path + ";";
        else if (model.at(path) != contents)
            text += " other content: " + path + ";";
    for (const auto& [path, contents] : model)
        if (!image.count(path)) text += " only in the model: " + path + ";";
    return text;
}

bool isTerminator(const Bytes& block) {
    return block.size() == kBlock && block[0] == 255 && std::string(block.begin() + 1, block.begin() + 6) == "CD001";
}

// The two ways the reported loss came about, and a copy saved after the
// retrofit: afterwards the file is in both trees (or the change was refused
// as busy), the old root block holds the terminator the retrofit wrote, and
// isovfy finds nothing.
TEST(DiskSessionISORewrite, ChangesAroundAJolietRetrofitLandInBothTreesOrAreRefused) {
    for (const char* tool : {"xorriso", "isoinfo", "isovfy"}) test::requireTool(tool);
    enum class Around { finderScreenInHistory, importDuringRetrofit, watchedCopySavedAfter };
    const struct Case {
        const char* label;
        Around around;
    } cases[] = {
        {"finder screen still in history", Around::finderScreenInHistory},
        {"import queued during the retrofit", Around::importDuringRetrofit},
        {"watched copy saved after the retrofit", Around::watchedCopySavedAfter},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        OpenedImage image({{"DOCS/README.TXT", "readme\n"}, {"NOTES.TXT", "notes\n"}}, false);
        auto& h = image.harness;
        auto& finder = h->isoFinder();
        ASSERT_TRUE(h->canAddJolietToISO());
        image.openFinderRoot();
        ASSERT_EQ(test::shownISODirectory(*h).extentLBA, 18u);  // right after the terminator at 17
        test::writeFileText(image.dir / "NEW.TXT", "a new file\n");
        std::filesystem::path copy;
        if (c.around == Around::watchedCopySavedAfter) {
            const auto notes = test::shownEntry(*h, "NOTES.TXT");
            ASSERT_TRUE(notes);
            finder.exportISOFileForDefaultApp(*notes, 2048, [&](auto made) { copy = made.value_or(""); });
            h.run();
            ASSERT_EQ(finder.externalISOFileWatches.get().size(), 1u);
        }

        std::vector<bool> retrofit;
        std::vector<bool> imports;
        if (c.around == Around::finderScreenInHistory) {
            h->goBack();
            h.run();
            ASSERT_EQ(h->currentScreen()->kind.kindCase(), K::Case::node);
        }
        finder.addJolietTree([&](bool ok) { retrofit.push_back(ok); });
        EXPECT_TRUE(finder.isISOBusy());
        if (c.around == Around::importDuringRetrofit) {
            finder.importIntoISO({image.dir / "NEW.TXT"}, [&](bool ok) { imports.push_back(ok); });
            EXPECT_EQ(imports, std::vector<bool>{false});
            EXPECT_EQ(finder.lastISOWriteError.get(), busyText());
        }
        h.run();
        ASSERT_EQ(retrofit, std::vector<bool>{true});
        EXPECT_FALSE(finder.isISOBusy());
        const Bytes terminator = image.block(18);
        ASSERT_TRUE(isTerminator(terminator));
        if (c.around == Around::finderScreenInHistory) {
            h->goForward();
            h.run();
        }
        // The screen follows the moved root, with the new Joliet root as its mirror.
        const auto shown = test::shownISODirectory(*h);
        EXPECT_NE(shown.extentLBA, 18u);
        EXPECT_FALSE(shown.useUCS2Names);
        ASSERT_TRUE(shown.mirror);
        EXPECT_TRUE(shown.mirror->useUCS2Names);

        std::map<std::string, std::string> expected{
            {"DOCS/", ""}, {"DOCS/README.TXT", "readme\n"}, {"NOTES.TXT", "notes\n"}};
        if (c.around == Around::watchedCopySavedAfter) {
            const std::string grown(3000, 'g');  // outgrows its block: repointed in both trees
            test::writeFileText(copy, grown);
            std::filesystem::last_write_time(copy, std::filesystem::file_time_type{} + std::chrono::hours(1));
            h.executor.advance(1000ms);
            h.run();
            expected["NOTES.TXT"] = grown;
        } else {
            finder.importIntoISO({image.dir / "NEW.TXT"}, [&](bool ok) { imports.push_back(ok); });
            h.run();
            EXPECT_EQ(imports.back(), true);
            expected["NEW.TXT"] = "a new file\n";
        }
        EXPECT_FALSE(finder.lastISOWriteError.get());
        EXPECT_EQ(image.block(18), terminator);
        const auto trees = test::checkedTrees(image.path, image.dir / "x", true);
        EXPECT_EQ(withoutVersions(trees.primary), expected);
        EXPECT_EQ(trees.joliet, expected);
    }
}

// Bytes staged while a change of the image runs are not written under it,
// and they do not outlive it: the change may have moved what they point at.
TEST(DiskSessionISORewrite, EditsStagedDuringAChangeAreNeitherWrittenNorKept) {
    for (const char* tool : {"xorriso", "isoinfo", "isovfy"}) test::requireTool(tool);
    enum class Change { jolietRetrofit, import };
    const struct Case {
        const char* label;
        Change change;
    } cases[] = {{"Joliet retrofit", Change::jolietRetrofit}, {"import", Change::import}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        OpenedImage image({{"DOCS/README.TXT", "readme\n"}}, false);
        auto& h = image.harness;
        auto& finder = h->isoFinder();
        image.openFinderRoot();
        test::writeFileText(image.dir / "NEW.TXT", "a new file\n");
        std::vector<bool> changed;
        if (c.change == Change::jolietRetrofit)
            finder.addJolietTree([&](bool ok) { changed.push_back(ok); });
        else
            finder.importIntoISO({image.dir / "NEW.TXT"}, [&](bool ok) { changed.push_back(ok); });
        ASSERT_TRUE(finder.isISOBusy());

        // Into the primary root's block, which the retrofit turns into the terminator.
        const std::uint64_t offset = 18 * kBlock + 100;
        h->addPendingEdit(offset, Bytes{0xAA, 0xBB}, "staged meanwhile");
        std::vector<bool> applied;
        h->applyPendingEdits([&](bool ok) { applied.push_back(ok); });
        EXPECT_EQ(applied, std::vector<bool>{false});
        EXPECT_EQ(h->lastApplyEditsError.get(), Localizer::shared().text("disk_write_iso_busy"));
        h.run();

        ASSERT_EQ(changed, std::vector<bool>{true});
        EXPECT_FALSE(h->hasPendingEdits());
        EXPECT_EQ(finder.lastISOChangeNote.get(), Localizer::shared().text("iso_write_staged_edits_dropped"));
        const Bytes block = image.block(18);
        ASSERT_EQ(block.size(), kBlock);
        EXPECT_FALSE(block[100] == 0xAA && block[101] == 0xBB);
        if (c.change == Change::jolietRetrofit) {
            EXPECT_TRUE(isTerminator(block));
        }
        std::map<std::string, std::string> expected{{"DOCS/", ""}, {"DOCS/README.TXT", "readme\n"}};
        if (c.change == Change::import) expected["NEW.TXT"] = "a new file\n";
        const auto trees = test::checkedTrees(image.path, image.dir / "x", c.change == Change::jolietRetrofit);
        EXPECT_EQ(withoutVersions(trees.primary), expected);
        if (c.change == Change::jolietRetrofit) {
            EXPECT_EQ(trees.joliet, expected);
        }
    }
}

// A screen of a folder that is no longer in the image (deleted while its
// screen waited in the history) is refused, never written into.
TEST(DiskSessionISORewrite, AScreenOfADeletedFolderIsRefusedNotWrittenInto) {
    for (const char* tool : {"xorriso", "isoinfo", "isovfy"}) test::requireTool(tool);
    OpenedImage image({{"DOCS/README.TXT", "readme\n"}}, true);
    auto& h = image.harness;
    image.openFinderRoot();
    const auto docs = test::shownEntry(*h, "DOCS");
    ASSERT_TRUE(docs);
    const auto root = test::shownISODirectory(*h);
    h->fileSystems().openISODirectory(docs->extentLBA, docs->dataSize, "DOCS", 2048, true, root.extentLBA,
                                      root.dataSize);
    h.run();
    ASSERT_TRUE(test::shownISODirectory(*h).mirror);
    h->goBack();
    h.run();
    ASSERT_TRUE(test::deleteEntry(h, *docs));
    h->goForward();
    h.run();
    ASSERT_EQ(h->currentScreen()->title, "DOCS");
    const Bytes before = test::readFileBytes(image.path);
    EXPECT_FALSE(test::createFolder(h, "LOST"));
    EXPECT_EQ(h->isoFinder().lastISOWriteError.get(), Localizer::shared().text("iso_write_stale_directory"));
    test::writeFileText(image.dir / "DROP.TXT", "x");
    std::optional<bool> dropped;
    h->isoFinder().importIntoISO({image.dir / "DROP.TXT"}, [&](bool ok) { dropped = ok; });
    h.run();
    EXPECT_EQ(dropped, false);
    EXPECT_EQ(h->isoFinder().lastISOWriteError.get(), Localizer::shared().text("iso_write_stale_directory"));
    EXPECT_EQ(test::readFileBytes(image.path), before);
}

// Opens the subfolder of the screen shown, as a double-click in the finder does.
void openShownSubfolder(SessionHarness& h, const std::string& name) {
    const auto entry = test::shownEntry(*h, name);
    ASSERT_TRUE(entry) << name;
    const auto shown = test::shownISODirectory(*h);
    h->fileSystems().openISODirectory(entry->extentLBA, entry->dataSize, name, shown.sectorSize, shown.useUCS2Names,
                                      shown.extentLBA, shown.dataSize);
}

// The check before a write walks a bounded number of folders from the root.
// When a hostile image holds more before the folder is met, the write is
// refused saying so, not as if the folder were gone.
TEST(DiskSessionISORewrite, AFolderBehindTooManyFoldersIsRefusedAsTooManyToCheck) {
    for (const char* tool : {"xorriso", "isoinfo"}) test::requireTool(tool);
    OpenedImage image({{"MANY/", ""}, {"ZDEEP/SUB/", ""}}, false);
    auto& h = image.harness;
    h->fileSystems().openISORoot(image.primary(), DiskFileSystemScreensModel::ISORootTree::primary);
    h.run();
    openShownSubfolder(h, "ZDEEP");
    h.run();
    openShownSubfolder(h, "SUB");
    h.run();
    ASSERT_EQ(h->currentScreen()->title, "SUB");
    ASSERT_TRUE(test::createFolder(h, "BEFORE"));

    // MANY, walked before ZDEEP, now lists 65,537 folders at extents of their own.
    const auto& primary = image.primary();
    const auto many = [&] {
        for (const auto& entry : readISO9660Directory(*image.file, primary.rootEntryFirstDataSector,
                                                      primary.rootEntrySizeOfData, kBlock, 0, false))
            if (entry.name == "MANY") return entry;
        return ISO9660DirectoryEntry{};
    }();
    ASSERT_EQ(many.name, "MANY");
    Bytes records;
    for (std::uint32_t k = 0; k <= 65536; ++k) {
        const Bytes record = iso9660NamedRecord("D" + std::to_string(k), true, 1'000'000 + k, kBlock, {}, false);
        if (records.size() % kBlock + record.size() > kBlock) records.resize((records.size() / kBlock + 1) * kBlock);
        records.insert(records.end(), record.begin(), record.end());
    }
    records.resize((records.size() + kBlock - 1) / kBlock * kBlock);
    const auto lba = iso9660AppendExtent(*image.file, records, kBlock);
    ASSERT_TRUE(lba);
    ASSERT_TRUE(iso9660RetargetDirectoryRecords(*image.file, primary.rootEntryFirstDataSector,
                                                primary.rootEntrySizeOfData, kBlock, many.extentLBA, "MANY", false,
                                                *lba, static_cast<std::uint32_t>(records.size())));

    const Bytes before = test::readFileBytes(image.path);
    const std::string tooMany = Localizer::shared().text("iso_write_too_many_folders");
    EXPECT_FALSE(test::createFolder(h, "AFTER"));
    EXPECT_EQ(h->isoFinder().lastISOWriteError.get(), tooMany);
    test::writeFileText(image.dir / "DROP.TXT", "x");
    std::optional<bool> dropped;
    h->isoFinder().importIntoISO({image.dir / "DROP.TXT"}, [&](bool ok) { dropped = ok; });
    h.run();
    EXPECT_EQ(dropped, false);
    EXPECT_EQ(h->isoFinder().lastISOWriteError.get(), tooMany);
    EXPECT_EQ(test::readFileBytes(image.path), before);
}

void stepHistory(SessionHarness& h, int by) {
    for (; by < 0; ++by) h->goBack();
    for (; by > 0; --by) h->goForward();
    h.run();
}

// A watched copy saved now, as the watch timer finds it.
void saveCopy(SessionHarness& h, const std::filesystem::path& copy, const std::string& contents, int stamp) {
    test::writeFileText(copy, contents);
    std::filesystem::last_write_time(copy, std::filesystem::file_time_type{} + std::chrono::hours(1) +
                                               std::chrono::seconds(stamp));
    h.executor.advance(1000ms);
    h.run();
}

// Screens of a folder and of the folders below it wait in the history while
// an ancestor is deleted or outgrows its block and moves. Every change made
// through them afterwards (new folder, new file, drop, delete, a watched
// copy saved) is refused when the ancestor is gone, and lands in every tree
// the screen names when the ancestor only moved.
TEST(DiskSessionISORewrite, ScreensBelowADeletedOrMovedFolderAreRefusedOrFollowIt) {
    for (const char* tool : {"xorriso", "isoinfo", "isovfy"}) test::requireTool(tool);
    using Tree = DiskFileSystemScreensModel::ISORootTree;
    enum class Ancestor { deleted, moved };
    const struct Case {
        const char* label;
        bool jolietImage;
        Tree tree;
        int depth;  // the screen written into: 1 DOCS, 2 DOCS/SUB, 3 DOCS/SUB/DEEP
        Ancestor ancestor;
        int grownFrom;  // the screen whose folder grows until it moves (0 the root)
    } cases[] = {
        {"Joliet screen of the deleted folder", true, Tree::joliet, 1, Ancestor::deleted, 0},
        {"Joliet screen of its subfolder", true, Tree::joliet, 2, Ancestor::deleted, 0},
        {"Joliet screen two below it", true, Tree::joliet, 3, Ancestor::deleted, 0},
        {"primary screen of its subfolder", true, Tree::primary, 2, Ancestor::deleted, 0},
        {"plain image, screen of its subfolder", false, Tree::primary, 2, Ancestor::deleted, 0},
        {"Joliet screen below a moved folder", true, Tree::joliet, 3, Ancestor::moved, 1},
        {"Joliet screen below a moved root", true, Tree::joliet, 2, Ancestor::moved, 0},
        {"primary screen below a moved folder", true, Tree::primary, 3, Ancestor::moved, 1},
        {"plain image, screen below a moved folder", false, Tree::primary, 2, Ancestor::moved, 1},
    };
    const std::vector<std::string> path{"DOCS", "SUB", "DEEP"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // What each tree holds; a subfolder opened from either tree finds its
        // twin in the other, and a change made through it reaches both.
        std::map<std::string, std::string> primaryTree{{"DOCS/", ""},          {"DOCS/README.TXT", "readme\n"},
                                                       {"DOCS/SUB/", ""},      {"DOCS/SUB/A.TXT", "a\n"},
                                                       {"DOCS/SUB/DEEP/", ""}, {"DOCS/SUB/DEEP/B.TXT", "b\n"}};
        auto jolietTree = primaryTree;
        auto put = [&](const std::string& name, const std::string& contents, bool bothTrees) {
            primaryTree[name] = contents;
            if (bothTrees) jolietTree[name] = contents;
        };
        auto removeBelow = [&](const std::string& prefix, bool bothTrees) {
            for (auto* tree : {&primaryTree, &jolietTree}) {
                if (tree == &jolietTree && !bothTrees) continue;
                for (auto it = tree->begin(); it != tree->end();)
                    it = it->first.rfind(prefix, 0) == 0 ? tree->erase(it) : std::next(it);
            }
        };
        OpenedImage image(primaryTree, c.jolietImage);
        auto& h = image.harness;
        auto& finder = h->isoFinder();
        h->fileSystems().openISORoot(image.primary(), c.tree);
        h.run();
        for (int i = 0; i < c.depth; ++i) {
            openShownSubfolder(h, path[static_cast<std::size_t>(i)]);
            h.run();
        }
        ASSERT_EQ(h->currentScreen()->title, path[static_cast<std::size_t>(c.depth - 1)]);
        std::string folder;
        for (int i = 0; i < c.depth; ++i) folder += path[static_cast<std::size_t>(i)] + "/";
        const std::string watchedName = c.depth == 1 ? "README.TXT" : c.depth == 2 ? "A.TXT" : "B.TXT";
        const auto watched = test::shownEntry(*h, watchedName);
        ASSERT_TRUE(watched);
        std::filesystem::path copy;
        finder.exportISOFileForDefaultApp(*watched, 2048, [&](auto made) { copy = made.value_or(""); });
        h.run();
        ASSERT_EQ(finder.externalISOFileWatches.get().size(), 1u);

        stepHistory(h, c.ancestor == Ancestor::deleted ? -c.depth : c.grownFrom - c.depth);
        if (c.ancestor == Ancestor::deleted) {
            const auto docs = test::shownEntry(*h, "DOCS");
            ASSERT_TRUE(docs);
            ASSERT_TRUE(test::deleteEntry(h, *docs));
            removeBelow("DOCS/", true);  // from a root: both trees
        } else {
            // Long names fill a block in few records; both trees' copies move.
            const auto before = test::shownISODirectory(*h);
            const std::string prefix = c.grownFrom == 0 ? "" : "DOCS/";
            for (int i = 0; i < 200; ++i) {
                const auto now = test::shownISODirectory(*h);
                if (now.extentLBA != before.extentLBA &&
                    (!now.mirror || now.mirror->extentLBA != before.mirror->extentLBA))
                    break;
                const std::string name = "GROWING_FILE_NUMBER_" + std::to_string(i) + ".TXT";
                ASSERT_TRUE(test::createFile(h, name));
                put(prefix + name, "", true);
            }
            ASSERT_NE(test::shownISODirectory(*h).extentLBA, before.extentLBA);
        }
        stepHistory(h, c.ancestor == Ancestor::deleted ? c.depth : c.depth - c.grownFrom);
        ASSERT_EQ(h->currentScreen()->title, path[static_cast<std::size_t>(c.depth - 1)]);

        const bool lands = c.ancestor == Ancestor::moved;
        const Bytes before = test::readFileBytes(image.path);
        const std::string stale = Localizer::shared().text("iso_write_stale_directory");
        auto expectOutcome = [&](bool ok, const char* what) {
            EXPECT_EQ(ok, lands) << what;
            EXPECT_EQ(finder.lastISOWriteError.get(), lands ? std::nullopt : std::optional(stale)) << what;
        };
        expectOutcome(test::createFolder(h, "NEWDIR"), "new folder");
        expectOutcome(test::createFile(h, "NEW.TXT", "new\n"), "new file");
        test::writeFileText(image.dir / "DROP.TXT", "dropped\n");
        std::optional<bool> dropped;
        finder.importIntoISO({image.dir / "DROP.TXT"}, [&](bool ok) { dropped = ok; });
        h.run();
        ASSERT_TRUE(dropped);
        expectOutcome(*dropped, "drop");
        saveCopy(h, copy, std::string(3000, 's'), 1);  // outgrows its block: repointed in the trees
        const std::string victim = c.depth == 3 ? "" : c.depth == 2 ? "DEEP" : "SUB";
        if (!victim.empty()) {
            const auto entry = test::shownEntry(*h, victim);
            ASSERT_TRUE(entry);
            expectOutcome(test::deleteEntry(h, *entry), "delete");
        }
        if (!lands) {
            EXPECT_EQ(test::readFileBytes(image.path), before);
        } else {
            put(folder + "NEWDIR/", "", true);
            put(folder + "NEW.TXT", "new\n", true);
            put(folder + "DROP.TXT", "dropped\n", true);
            put(folder + watchedName, std::string(3000, 's'), true);
            if (!victim.empty()) removeBelow(folder + victim + "/", true);
        }
        const auto trees = test::checkedTrees(image.path, image.dir / "x", c.jolietImage);
        EXPECT_EQ(withoutVersions(trees.primary), primaryTree);
        if (c.jolietImage) {
            EXPECT_EQ(trees.joliet, jolietTree);
        }
    }
}

// A Joliet folder opened while a drop into its parent runs: the drop that
// moves the parent's primary copy is overtaken by the open, whose screen
// must still name the primary copy where the image has it afterwards, so
// that later drops into the folder land in both trees.
TEST(DiskSessionISORewrite, AJolietFolderOpenedWhileADropMovesItsParentKeepsBothTrees) {
    for (const char* tool : {"xorriso", "isoinfo", "isovfy"}) test::requireTool(tool);
    OpenedImage image({{"DOCS/README.TXT", "readme\n"}}, true);
    auto& h = image.harness;
    auto& finder = h->isoFinder();
    image.openFinderRoot();
    const auto firstPrimaryRoot = test::shownISODirectory(*h).mirror.value_or(ISODirectorySide{}).extentLBA;
    ASSERT_NE(firstPrimaryRoot, 0u);
    std::map<std::string, std::string> expected{{"DOCS/", ""}, {"DOCS/README.TXT", "readme\n"}};
    std::filesystem::create_directories(image.dir / "drops");
    // Each drop is overtaken by an open of DOCS; the loop ends once a drop
    // moved the primary root (the screen opened during it is the last one).
    int drops = 0;
    while (test::shownISODirectory(*h).mirror->extentLBA == firstPrimaryRoot) {
        ASSERT_LT(drops, 200) << "the primary root never moved";
        const std::string name = "ROOT" + std::to_string(++drops) + ".TXT";
        test::writeFileText(image.dir / "drops" / name, name);
        std::optional<bool> dropped;
        finder.importIntoISO({image.dir / "drops" / name}, [&](bool ok) { dropped = ok; });
        openShownSubfolder(h, "DOCS");
        h.run();
        ASSERT_EQ(dropped, true);
        expected[name] = name;
        ASSERT_EQ(h->currentScreen()->title, "DOCS");
        h->goBack();
        h.run();
    }
    h->goForward();
    h.run();
    ASSERT_EQ(h->currentScreen()->title, "DOCS");
    std::vector<std::filesystem::path> items;
    for (int i = 0; i < 70; ++i) {
        const std::string name = "INDOCS" + std::to_string(i) + ".TXT";
        test::writeFileText(image.dir / "drops" / name, name);
        items.push_back(image.dir / "drops" / name);
        expected["DOCS/" + name] = name;
    }
    std::optional<bool> dropped;
    finder.importIntoISO(items, [&](bool ok) { dropped = ok; });
    h.run();
    EXPECT_EQ(dropped, true) << finder.lastISOWriteError.get().value_or("");
    const auto trees = test::checkedTrees(image.path, image.dir / "x", true);
    EXPECT_EQ(withoutVersions(trees.primary), expected);
    EXPECT_EQ(trees.joliet, expected);
}

// A Joliet folder opened while a drop into it, started from its own screen,
// moves it: the screen names the folder where the image has it afterwards,
// in both trees.
TEST(DiskSessionISORewrite, AJolietFolderOpenedWhileADropMovesItOpensWhereItIsNow) {
    for (const char* tool : {"xorriso"}) test::requireTool(tool);
    OpenedImage image({{"DOCS/README.TXT", "readme\n"}}, true);
    auto& h = image.harness;
    auto& finder = h->isoFinder();
    image.openFinderRoot();
    const auto first = test::shownEntry(*h, "DOCS");
    ASSERT_TRUE(first);
    openShownSubfolder(h, "DOCS");
    h.run();
    std::filesystem::create_directories(image.dir / "drops");
    // Each drop into DOCS is overtaken by an open of DOCS from the root; the
    // loop ends once a drop moved DOCS.
    int drops = 0;
    for (auto listed = *first; listed.extentLBA == first->extentLBA;) {
        ASSERT_LT(drops, 200) << "the folder never moved";
        ASSERT_EQ(h->currentScreen()->title, "DOCS");
        const std::string name = "INDOCS" + std::to_string(++drops) + ".TXT";
        test::writeFileText(image.dir / "drops" / name, name);
        std::optional<bool> dropped;
        finder.importIntoISO({image.dir / "drops" / name}, [&](bool ok) { dropped = ok; });
        h->goBack();
        const auto root = test::shownISODirectory(*h);
        h->fileSystems().openISODirectory(listed.extentLBA, listed.dataSize, "DOCS", root.sectorSize, root.useUCS2Names,
                                          root.extentLBA, root.dataSize);
        h.run();
        ASSERT_EQ(dropped, true) << finder.lastISOWriteError.get().value_or("");
        ASSERT_EQ(h->currentScreen()->title, "DOCS");
        const auto opened = test::shownISODirectory(*h);
        h->goBack();
        h.run();
        const auto docs = test::shownEntry(*h, "DOCS");
        ASSERT_TRUE(docs);
        EXPECT_EQ(opened.extentLBA, docs->extentLBA);
        EXPECT_EQ(opened.dataSize, docs->dataSize);
        const auto primaryRoot = test::shownISODirectory(*h).mirror.value_or(ISODirectorySide{});
        const auto primary = readISO9660Directory(*image.file, primaryRoot.extentLBA, primaryRoot.dataSize, 2048, 0, false);
        const auto primaryDocs = std::ranges::find_if(primary, [](const ISO9660DirectoryEntry& e) { return e.name == "DOCS"; });
        ASSERT_NE(primaryDocs, primary.end());
        ASSERT_TRUE(opened.mirror);
        EXPECT_EQ(opened.mirror->extentLBA, primaryDocs->extentLBA);
        listed = *docs;
        h->goForward();
        h.run();
    }
}

// Once a Joliet retrofit has answered, it is no longer offered, and a second
// one (also one asked for on an offer read before the first ended) says the
// image already has a Joliet tree.
TEST(DiskSessionISORewrite, ASecondJolietRetrofitSaysTheTreeIsThere) {
    for (const char* tool : {"xorriso"}) test::requireTool(tool);
    OpenedImage image({{"DOCS/README.TXT", "readme\n"}}, false);
    auto& h = image.harness;
    auto& finder = h->isoFinder();
    image.openFinderRoot();
    ASSERT_TRUE(h->canAddJolietToISO());
    std::optional<bool> added;
    finder.addJolietTree([&](bool ok) {
        added = ok;
        EXPECT_FALSE(h->canAddJolietToISO()) << "still offered when the retrofit answered";
    });
    h.run();
    ASSERT_EQ(added, true);
    const std::string present = Localizer::shared().text("iso_joliet_tree_present");
    for (const bool staleOffer : {false, true}) {
        SCOPED_TRACE(staleOffer ? "offer read before the retrofit" : "offer as it is now");
        if (staleOffer) h->jolietTreeCanBeAdded.set(true);
        const Bytes before = test::readFileBytes(image.path);
        std::optional<bool> again;
        finder.addJolietTree([&](bool ok) { again = ok; });
        h.run();
        EXPECT_EQ(again, false);
        EXPECT_EQ(finder.lastISOWriteError.get(), present);
        EXPECT_EQ(test::readFileBytes(image.path), before);
        EXPECT_FALSE(h->canAddJolietToISO());
    }
}

// One file opened twice for another program, from the same root or from
// both: once one saved copy moved the file's record in both trees, the other
// copy's save finds the file too, whichever is saved first.
TEST(DiskSessionISORewrite, CopiesOfOneFileWatchedFromEitherTreeFollowEachOther) {
    for (const char* tool : {"xorriso", "isoinfo", "isovfy"}) test::requireTool(tool);
    using Tree = DiskFileSystemScreensModel::ISORootTree;
    const struct Case {
        const char* label;
        Tree savedFirst;
        Tree savedSecond;
    } cases[] = {
        {"Joliet copy saved first", Tree::joliet, Tree::primary},
        {"primary copy saved first", Tree::primary, Tree::joliet},
        {"both from the Joliet root", Tree::joliet, Tree::joliet},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        OpenedImage image({{"notes.txt", "notes\n"}}, true);
        auto& h = image.harness;
        auto& finder = h->isoFinder();
        std::vector<std::filesystem::path> copies;
        for (const Tree tree : {c.savedFirst, c.savedSecond}) {
            h->fileSystems().openISORoot(image.primary(), tree);
            h.run();
            const auto entry = test::shownEntry(*h, tree == Tree::joliet ? "notes.txt" : "NOTES.TXT");
            ASSERT_TRUE(entry);
            finder.exportISOFileForDefaultApp(*entry, 2048, [&](auto made) { copies.push_back(made.value_or("")); });
            h.run();
        }
        ASSERT_EQ(finder.externalISOFileWatches.get().size(), 2u);
        saveCopy(h, copies[0], std::string(3000, 'a'), 1);  // outgrows its block: a new extent
        saveCopy(h, copies[1], std::string(5000, 'b'), 2);
        const auto trees = test::checkedTrees(image.path, image.dir / "x", true);
        using Paths = std::map<std::string, std::string>;
        EXPECT_EQ(withoutVersions(trees.primary), (Paths{{"NOTES.TXT", std::string(5000, 'b')}}));
        EXPECT_EQ(trees.joliet, (Paths{{"notes.txt", std::string(5000, 'b')}}));
    }
}

// Whether a file record of this name still fits the last block of both
// trees' copies of the directory on screen.
bool fileRecordFitsShownDirectory(SessionHarness& h, const std::string& name) {
    const auto& shown = test::shownISODirectory(*h);
    std::vector<ISODirectorySide> sides{{shown.extentLBA, shown.dataSize, shown.useUCS2Names, shown.parent}};
    if (shown.mirror) sides.push_back(*shown.mirror);
    for (const auto& side : sides) {
        const Bytes extent = h->source.get()->read(std::uint64_t{side.extentLBA} * kBlock, side.dataSize);
        const auto last = iso9660LastRecordEnd(extent, kBlock);
        const auto record = iso9660NamedRecord(name, false, 0, 0, {}, side.useUCS2Names);
        if (!last || last->end + record.size() > last->blockStart + kBlock) return false;
    }
    return true;
}

// A copy for another program is still being written while a change of the
// same file or its folder ends: a save of another copy moves the file or
// rewrites it in place, new entries move its folder, or the file is deleted.
// Whichever finishes first, the copy holds the file as the image has it when
// the copy is handed out, and its later saves land where the file is now in
// both trees, or are refused with a message once the file is gone; never
// written at the old extent, never lost unsaid.
TEST(DiskSessionISORewrite, ACopyBeingWrittenWhileAChangeEndsIsWatchedWhereTheFileIsNow) {
    for (const char* tool : {"xorriso", "isoinfo", "isovfy"}) test::requireTool(tool);
    using Tree = DiskFileSystemScreensModel::ISORootTree;
    enum class Change { growFile, rewriteInPlace, moveFolder, deleteFile };
    // The change ends after the copy; starts first and ends first; starts
    // after the copy and overtakes it.
    enum class Order { copyFirst, changeFirst, copyOvertaken };
    const struct {
        Change change;
        const char* label;
    } changes[] = {
        {Change::growFile, "another copy's save grows the file"},
        {Change::rewriteInPlace, "another copy's save rewrites the file in place"},
        {Change::moveFolder, "a new file moves the folder"},
        {Change::deleteFile, "the file is deleted"},
    };
    const struct {
        Order order;
        const char* label;
    } orders[] = {
        {Order::copyFirst, "the copy is done first"},
        {Order::changeFirst, "the change starts and ends first"},
        {Order::copyOvertaken, "the change overtakes the copy"},
    };
    for (const Tree tree : {Tree::joliet, Tree::primary})
        for (const auto& c : changes)
            for (const auto& o : orders) {
                SCOPED_TRACE(std::string(tree == Tree::joliet ? "Joliet: " : "primary: ") + c.label + ", " + o.label);
                const Change change = c.change;
                const Order order = o.order;
                OpenedImage image({{"notes.txt", "notes\n"}}, true);
                auto& h = image.harness;
                auto& finder = h->isoFinder();
                h->fileSystems().openISORoot(image.primary(), tree);
                h.run();
                const std::string name = tree == Tree::joliet ? "notes.txt" : "NOTES.TXT";
                auto exportShown = [&](std::optional<std::filesystem::path>& copy) {
                    const auto entry = test::shownEntry(*h, name);
                    ASSERT_TRUE(entry);
                    finder.exportISOFileForDefaultApp(*entry, 2048, [&copy](auto made) { copy = made; });
                };
                // The second copy goes to another program; a third, beside
                // it, to the clipboard (not watched).
                std::optional<std::filesystem::path> second;
                std::optional<std::filesystem::path> third;
                auto copyShownTwice = [&] {
                    exportShown(second);
                    const auto entry = test::shownEntry(*h, name);
                    ASSERT_TRUE(entry);
                    finder.copyISOEntryOut(*entry, 2048, tree == Tree::joliet, [&](auto made) { third = made; });
                };
                std::optional<std::filesystem::path> first;
                exportShown(first);
                h.run();
                ASSERT_TRUE(first);
                if (change == Change::moveFolder) {
                    for (int i = 0; fileRecordFitsShownDirectory(h, "FILL" + std::to_string(i) + ".TXT"); ++i)
                        ASSERT_TRUE(test::createFile(h, "FILL" + std::to_string(i) + ".TXT"));
                }
                const auto before = test::shownISODirectory(*h);
                // A save that outgrows the file's block goes to a new extent.
                const std::string firstSaved = change == Change::growFile ? std::string(3000, 'a') : "NOTES\n";
                std::optional<bool> changed;
                auto startChange = [&] {
                    switch (change) {
                    case Change::growFile:
                    case Change::rewriteInPlace:
                        test::writeFileText(*first, firstSaved);
                        std::filesystem::last_write_time(*first, std::filesystem::file_time_type{} + 1h);
                        h.executor.advance(1000ms);  // the tick starts the write-back
                        changed = true;
                        break;
                    case Change::moveFolder:
                        finder.createISOFile("MOVER.TXT", {}, [&](bool ok) { changed = ok; });
                        break;
                    case Change::deleteFile:
                        finder.deleteISOEntry(*test::shownEntry(*h, name), [&](bool ok) { changed = ok; });
                        break;
                    }
                };
                switch (order) {
                case Order::copyFirst:
                    copyShownTwice();
                    h.run();
                    startChange();
                    break;
                case Order::changeFirst:
                    startChange();
                    copyShownTwice();
                    break;
                case Order::copyOvertaken:
                    copyShownTwice();
                    startChange();
                    ASSERT_TRUE(h.executor.runNewestBackground());
                    break;
                }
                h.run();
                ASSERT_EQ(changed, true);
                ASSERT_TRUE(second);
                ASSERT_TRUE(third);
                if (change == Change::moveFolder) {
                    ASSERT_NE(test::shownISODirectory(*h), before) << "the folder did not move";
                }
                ASSERT_EQ(finder.externalISOFileWatches.get().size(), 2u);
                const bool saveBeforeCopy =
                    order != Order::copyFirst && (change == Change::growFile || change == Change::rewriteInPlace);
                for (const auto& copy : {*second, *third}) {
                    const Bytes copied = test::readFileBytes(copy);
                    EXPECT_EQ(std::string(copied.begin(), copied.end()), saveBeforeCopy ? firstSaved : "notes\n");
                }
                // Copies made again leave no stale one behind: the first
                // copy's, the two handed out, nothing else.
                std::size_t folders = 0;
                for ([[maybe_unused]] const auto& folder :
                     std::filesystem::directory_iterator(second->parent_path().parent_path()))
                    ++folders;
                EXPECT_EQ(folders, 3u);

                const Bytes unsaved = test::readFileBytes(image.path);
                const std::string saved(5000, 'b');
                saveCopy(h, *second, saved, 2);
                const auto trees = test::checkedTrees(image.path, image.dir / "x", true);
                if (change == Change::deleteFile) {
                    EXPECT_EQ(test::readFileBytes(image.path), unsaved);
                    EXPECT_EQ(finder.lastISOWriteError.get(),
                              Localizer::shared().format("iso_watch_write_back_failed",
                                                         {name, Localizer::shared().text("iso_watch_file_gone")}));
                    // A root changes both trees.
                    EXPECT_FALSE(withoutVersions(trees.primary).count("NOTES.TXT"));
                    EXPECT_FALSE(trees.joliet.count("notes.txt"));
                } else {
                    EXPECT_EQ(finder.lastISOWriteError.get(), std::nullopt);
                    EXPECT_EQ(withoutVersions(trees.primary).at("NOTES.TXT"), saved);
                    EXPECT_EQ(trees.joliet.at("notes.txt"), saved);
                }
            }
}

// A folder is copied out while a watched copy of a file below it (in the
// folder or in its subfolder) is saved, in place or grown to a new extent,
// and maybe while new files move the folder itself: the save overtakes the
// copy, or the copy is done while the save still runs. The folder copy
// handed out holds the file as saved and the folder as it is now; no stale
// copy is left behind.
TEST(DiskSessionISORewrite, AFolderCopyBeingWrittenWhileASaveBelowItEndsIsMadeAgain) {
    for (const char* tool : {"xorriso", "isoinfo"}) test::requireTool(tool);
    const struct {
        std::vector<std::string> chain;  // from the root to the saved file's folder
        std::string file;
        bool grows;
        bool folderMoves;
        bool copyDoneDuringSave;
    } cases[] = {
        {{"DOCS"}, "F.TXT", false, false, false},       {{"DOCS"}, "F.TXT", true, false, false},
        {{"DOCS"}, "F.TXT", false, true, false},        {{"DOCS"}, "F.TXT", true, true, false},
        {{"DOCS", "SUB"}, "G.TXT", false, false, false}, {{"DOCS", "SUB"}, "G.TXT", true, true, false},
        {{"DOCS"}, "F.TXT", true, false, true},         {{"DOCS", "SUB"}, "G.TXT", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chain.back() + "/" + c.file + (c.grows ? ", grown" : ", in place") +
                     (c.folderMoves ? ", the folder moves" : "") +
                     (c.copyDoneDuringSave ? ", the copy is done while the save runs" : ""));
        OpenedImage image({{"DOCS/F.TXT", "old f\n"}, {"DOCS/SUB/G.TXT", "old g\n"}}, false);
        auto& h = image.harness;
        auto& finder = h->isoFinder();
        h->fileSystems().openISORoot(image.primary(), DiskFileSystemScreensModel::ISORootTree::primary);
        h.run();
        const auto docs = test::shownEntry(*h, "DOCS");
        ASSERT_TRUE(docs);
        for (const auto& folder : c.chain) {
            openShownSubfolder(h, folder);
            h.run();
        }
        std::optional<std::filesystem::path> watched;
        finder.exportISOFileForDefaultApp(*test::shownEntry(*h, c.file), 2048, [&](auto made) { watched = made; });
        h.run();
        ASSERT_TRUE(watched);
        std::map<std::string, std::string> expected{{"F.TXT", "old f\n"}, {"SUB/G.TXT", "old g\n"}};
        if (c.folderMoves) {
            stepHistory(h, 1 - static_cast<int>(c.chain.size()));
            for (int i = 0; fileRecordFitsShownDirectory(h, "FILL" + std::to_string(i) + ".TXT"); ++i) {
                ASSERT_TRUE(test::createFile(h, "FILL" + std::to_string(i) + ".TXT"));
                expected["FILL" + std::to_string(i) + ".TXT"] = "";
            }
        }
        std::optional<std::filesystem::path> copy;
        finder.copyISOEntryOut(*docs, 2048, false, [&](auto made) { copy = made; });
        // Each change overtakes the copy and ends before it runs.
        auto overtake = [&] {
            ASSERT_TRUE(h.executor.runNewestBackground());
            while (h.executor.runOneMain()) {
            }
        };
        if (c.folderMoves) {
            const auto before = test::shownISODirectory(*h);
            std::optional<bool> created;
            finder.createISOFile("MOVER.TXT", {}, [&](bool ok) { created = ok; });
            overtake();
            ASSERT_EQ(created, true);
            ASSERT_NE(test::shownISODirectory(*h).extentLBA, before.extentLBA) << "the folder did not move";
            expected["MOVER.TXT"] = "";
        }
        const std::string saved = c.grows ? std::string(3000, 's') : "new " + c.file.substr(0, 1) + "\n";
        test::writeFileText(*watched, saved);
        std::filesystem::last_write_time(*watched, std::filesystem::file_time_type{} + 1h);
        h.executor.advance(1000ms);
        if (c.copyDoneDuringSave) {
            ASSERT_TRUE(h.executor.runOneBackground());
            while (h.executor.runOneMain()) {
            }
        } else {
            overtake();
        }
        ASSERT_FALSE(copy);
        h.run();
        ASSERT_TRUE(copy);
        ASSERT_EQ(finder.lastISOWriteError.get(), std::nullopt);
        const std::string savedPath = c.chain.size() == 1 ? c.file : "SUB/" + c.file;
        expected[savedPath] = saved;

        std::map<std::string, std::string> copied;
        for (const auto& item : std::filesystem::recursive_directory_iterator(*copy))
            if (item.is_regular_file()) {
                const Bytes bytes = test::readFileBytes(item.path());
                copied[item.path().lexically_relative(*copy).string()] = std::string(bytes.begin(), bytes.end());
            }
        EXPECT_EQ(withoutVersions(copied), expected);
        const auto trees = test::checkedTrees(image.path, image.dir / "x", false);
        EXPECT_EQ(withoutVersions(trees.primary).at("DOCS/" + savedPath), saved);
        // The watched copy's folder and the folder copy handed out, nothing else.
        std::size_t folders = 0;
        for ([[maybe_unused]] const auto& folder :
             std::filesystem::directory_iterator(copy->parent_path().parent_path()))
            ++folders;
        EXPECT_EQ(folders, 2u);
    }
}

// ---- Random sequences of what a user can do in the finder

// Short sequences from many seeds: a Joliet retrofit needs the root where
// the image writer put it, so it happens early in a sequence or not at all.
// The sanitizer lanes run more of them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::uint32_t kSeedsPerImage = 12;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr std::uint32_t kSeedsPerImage = 12;
#else
constexpr std::uint32_t kSeedsPerImage = 5;
#endif
#else
constexpr std::uint32_t kSeedsPerImage = 5;
#endif
constexpr int kStepsPerSequence = 30;

// The test's own view of the image: one tree of paths ("D1/" a folder,
// "D1/F2.BIN" a file with its bytes), held by both trees once the image has
// a Joliet tree (every screen then edits both), and the history of screens
// by path (none for the node screen).
struct Model {
    std::map<std::string, std::string> tree;
    bool joliet = false;
    // The maker cut the primary names of the starting tree: the primary tree
    // holds the same files and folders under other names, and only Joliet
    // folders are opened by the names here.
    bool shortenedNames = false;
    struct Screen {
        std::optional<std::string> folder;  // "" the root, "D1/" a folder
        bool jolietTree = false;
        bool operator==(const Screen&) const = default;
    };
    std::vector<Screen> history{Screen{}};
    std::size_t current = 0;

    const Screen& screen() const { return history[current]; }
    bool exists(const std::string& folder) const { return folder.empty() || tree.count(folder); }
    void push(Screen screen) {
        for (std::size_t i = 0; i < history.size(); ++i)
            if (history[i] == screen) {
                current = i;
                return;
            }
        history.resize(current + 1);
        history.push_back(screen);
        current = history.size() - 1;
    }
    std::vector<std::string> childrenOf(const std::string& folder, bool foldersOnly = false) const {
        std::vector<std::string> names;
        for (const auto& [path, contents] : tree) {
            if (path.compare(0, folder.size(), folder) != 0 || path.size() == folder.size()) continue;
            const std::string rest = path.substr(folder.size());
            const auto slash = rest.find('/');
            if (slash == std::string::npos && !foldersOnly) names.push_back(rest);
            if (slash != std::string::npos && slash + 1 == rest.size()) names.push_back(rest);
        }
        return names;
    }
    bool leadsToAScreen(const std::string& folder) const {
        return std::any_of(history.begin(), history.end(), [&](const Screen& screen) {
            return screen.folder && screen.folder->size() > folder.size() && screen.folder->rfind(folder, 0) == 0;
        });
    }
    void remove(const std::string& path) {
        for (auto it = tree.begin(); it != tree.end();)
            it = it->first.compare(0, path.size(), path) == 0 ? tree.erase(it) : std::next(it);
    }
};

struct Sequence {
    Sequence(OpenedImage& opened, const std::map<std::string, std::string>& start, bool joliet, std::uint32_t seed)
        : image(opened), random(seed) {
        model.tree = start;
        model.joliet = joliet;
    }
    OpenedImage& image;
    Model model;
    std::mt19937 random;
    int names = 0;
    std::optional<Bytes> terminator;  // the old root's block after a retrofit
    std::uint64_t terminatorLBA = 0;
    struct Watch {
        std::filesystem::path copy;
        std::string path;  // in the model
    };
    std::vector<Watch> watches;
    int stamp = 0;
    int imports = 0;

    SessionHarness& h() { return image.harness; }
    ISOFinderModel& finder() { return image.harness->isoFinder(); }
    int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(random); }
    std::string fresh(const char* prefix, const char* suffix = "") {
        return prefix + std::to_string(++names) + suffix;
    }
    std::string bytes() {
        std::string text(static_cast<std::size_t>(pick(3) == 0 ? 0 : pick(5000)), '\0');
        for (auto& c : text) c = static_cast<char>('a' + pick(26));
        return text;
    }
    // The directory on screen in the model, when it is an ISO screen that
    // still exists.
    std::optional<std::string> writableFolder() const {
        const auto& folder = model.screen().folder;
        if (!folder || !model.exists(*folder)) return std::nullopt;
        return folder;
    }
    std::optional<ISO9660DirectoryEntry> entry(const std::string& name) {
        std::string listed = name;
        if (!listed.empty() && listed.back() == '/') listed.pop_back();
        return test::shownEntry(*h(), listed);
    }
    bool canRetrofit() {
        if (model.joliet) return false;
        const auto primary = readISO9660PrimaryVolumeDescriptor(*image.file);
        const auto terminatorSector = iso9660FindTerminatorSector(*image.file);
        return primary && terminatorSector && primary->rootEntryFirstDataSector == *terminatorSector + 1;
    }

    // A change the model expects on the directory on screen; answers what
    // the model predicts, which the session's answer must equal.
    struct Change {
        std::function<void(ISOFinderModel::Done)> start;
        std::function<void()> applyToModel;
        bool writable = false;
        bool retrofit = false;
        bool import = false;
    };
    Change folderChange() {
        const auto folder = writableFolder();
        const std::string name = fresh("D");
        return {[this, name](auto done) { finder().createISOFolder(name, std::move(done)); },
                [this, folder, name] { model.tree[*folder + name + "/"] = ""; }, folder.has_value()};
    }
    Change fileChange() {
        const auto folder = writableFolder();
        const std::string name = fresh("F", ".BIN");
        return {[this, name](auto done) { finder().createISOFile(name, {}, std::move(done)); },
                [this, folder, name] { model.tree[*folder + name] = ""; }, folder.has_value()};
    }
    Change importChange() {
        const auto folder = writableFolder();
        // A file, or a folder with files and a subfolder.
        const auto host = image.dir / ("drop" + std::to_string(++imports));
        std::map<std::string, std::string> added;
        std::filesystem::path item;
        if (pick(2) == 0) {
            const std::string name = fresh("F", ".TXT");
            added[name] = bytes();
            item = host / name;
        } else {
            const std::string top = fresh("D") + "/";
            added[top] = "";
            for (int i = pick(3); i > 0; --i) added[top + fresh("F", ".DAT")] = bytes();
            if (pick(2) == 0) {
                const std::string sub = top + fresh("D") + "/";
                added[sub] = "";
                added[sub + fresh("F", ".DAT")] = bytes();
            }
            item = host / top.substr(0, top.size() - 1);
        }
        for (const auto& [path, contents] : added) {
            if (path.back() == '/')
                std::filesystem::create_directories(host / path);
            else
                test::writeFileText(host / path, contents);
        }
        Change change{[this, item](auto done) { finder().importIntoISO({item}, std::move(done)); },
                      [this, folder, added] {
                          for (const auto& [path, contents] : added) model.tree[*folder + path] = contents;
                      },
                      folder.has_value()};
        change.import = true;
        return change;
    }
    std::optional<Change> deleteChange() {
        const auto folder = writableFolder();
        if (!folder) return std::nullopt;
        auto children = model.childrenOf(*folder);
        if (children.empty()) return std::nullopt;
        // Often a folder that leads to screens further on in the history.
        std::vector<std::string> ancestors;
        for (const auto& name : children)
            if (name.back() == '/' && model.leadsToAScreen(*folder + name)) ancestors.push_back(name);
        if (!ancestors.empty() && pick(3) != 0) children = ancestors;
        const std::string name = children[static_cast<std::size_t>(pick(static_cast<int>(children.size())))];
        const auto listed = entry(name);
        EXPECT_TRUE(listed) << name;
        if (!listed) return std::nullopt;
        return Change{[this, listed = *listed](auto done) { finder().deleteISOEntry(listed, std::move(done)); },
                      [this, path = *folder + name] { model.remove(path); }, true};
    }
    // An entry of the folder on screen whose record in the other tree is
    // gone (another program's change), then deleted through the screen: it
    // leaves the shown tree, and the finder says the other had no twin.
    void deleteAfterTwinGone() {
        const auto folder = writableFolder();
        const auto shown = test::shownISODirectory(*h());
        if (!folder || !model.joliet || !shown.mirror) return;
        const auto children = model.childrenOf(*folder);
        if (children.empty()) return;
        const std::string name = children[static_cast<std::size_t>(pick(static_cast<int>(children.size())))];
        const auto listed = entry(name);
        ASSERT_TRUE(listed) << name;
        const auto& mirror = *shown.mirror;
        std::optional<std::uint32_t> twin;
        for (const auto& other :
             readISO9660Directory(*image.file, mirror.extentLBA, mirror.dataSize, 2048, 0, mirror.useUCS2Names))
            if (other.name == listed->name && other.isDirectory == listed->isDirectory) twin = other.extentLBA;
        if (!twin) return;  // a name the other tree holds cut
        ASSERT_TRUE(iso9660RemoveDirectoryRecord(*image.file, mirror.extentLBA, mirror.dataSize, 2048, listed->name,
                                                 mirror.useUCS2Names, *twin));
        run(Change{[this, listed = *listed](auto done) { finder().deleteISOEntry(listed, std::move(done)); },
                   [this, path = *folder + name] { model.remove(path); }, true});
        EXPECT_EQ(finder().lastISOChangeNote.get(),
                  Localizer::shared().text(shown.useUCS2Names ? "iso_change_reached_joliet_only"
                                                              : "iso_change_reached_primary_only"))
            << *folder + name << ", " << listed->dataSize << " bytes at " << listed->extentLBA;
    }

    std::optional<Change> retrofitChange() {
        if (!canRetrofit()) return std::nullopt;
        Change change{[this](auto done) { finder().addJolietTree(std::move(done)); },
                      [this] { model.joliet = true; },
                      true};
        change.retrofit = true;
        return change;
    }
    std::optional<Change> anyChange(bool forSecond) {
        switch (pick(forSecond ? 4 : 5)) {
        case 0: return folderChange();
        case 1: return importChange();
        case 2: return forSecond ? retrofitChange() : fileChange();
        case 3: return deleteChange();
        default: return retrofitChange();
        }
    }

    // Runs one change to its end and checks its answer.
    void run(Change change) {
        std::optional<bool> outcome;
        change.start([&](bool ok) { outcome = ok; });
        h().run();
        ASSERT_TRUE(outcome);
        const bool staleScreen = model.screen().folder && !change.writable && !change.retrofit;
        EXPECT_EQ(*outcome, change.writable) << finder().lastISOWriteError.get().value_or("");
        if (staleScreen) {
            EXPECT_EQ(finder().lastISOWriteError.get(), Localizer::shared().text("iso_write_stale_directory"));
        }
        if (*outcome) {
            if (change.retrofit) terminatorLBA = *iso9660FindTerminatorSector(*image.file);
            change.applyToModel();
        }
    }

    // One change started, a second issued before the first ended.
    void runOverlapping(Change first, Change second) {
        std::optional<bool> firstOutcome;
        std::optional<bool> secondOutcome;
        first.start([&](bool ok) { firstOutcome = ok; });
        ASSERT_TRUE(finder().isISOBusy());
        second.start([&](bool ok) { secondOutcome = ok; });
        // Only a drop waits, and not behind a Joliet retrofit.
        const bool waits = second.import && !first.retrofit;
        if (!waits) {
            EXPECT_EQ(secondOutcome, false);
            EXPECT_EQ(finder().lastISOWriteError.get(), busyText());
        }
        h().run();
        EXPECT_EQ(firstOutcome, true);
        if (first.retrofit) terminatorLBA = *iso9660FindTerminatorSector(*image.file);
        first.applyToModel();
        if (waits) {
            EXPECT_EQ(secondOutcome, true) << finder().lastISOWriteError.get().value_or("");
            second.applyToModel();
        }
    }

    // Issues the open of a subfolder of the screen shown, without running
    // it; answers the screen the model then expects.
    std::optional<Model::Screen> issueSubfolderOpen() {
        const auto folder = writableFolder();
        // A primary folder of an image whose primary names were cut is not
        // known here by those names.
        if (!folder || (model.shortenedNames && !model.screen().jolietTree)) return std::nullopt;
        const auto subfolders = model.childrenOf(*folder, true);
        if (subfolders.empty()) return std::nullopt;
        const std::string name = subfolders[static_cast<std::size_t>(pick(static_cast<int>(subfolders.size())))];
        const auto listed = entry(name);
        EXPECT_TRUE(listed) << name;
        if (!listed) return std::nullopt;
        const auto shown = test::shownISODirectory(*h());
        h()->fileSystems().openISODirectory(listed->extentLBA, listed->dataSize, listed->name, shown.sectorSize,
                                            shown.useUCS2Names, shown.extentLBA, shown.dataSize);
        return Model::Screen{*folder + name, model.screen().jolietTree};
    }
    void openSubfolder() {
        if (const auto screen = issueSubfolderOpen()) {
            h().run();
            model.push(*screen);
        }
    }

    // Grows the folder on screen until its copy in each tree outgrew its
    // block and moved: often an ancestor of screens further on.
    // Grows the folder on screen until its copy in each tree outgrew its
    // block and moved. withOpens: a subfolder is opened while each new file
    // is written (and left again, which ends the history there), so that
    // one open is overtaken by the move.
    void burstUntilMoved(bool withOpens) {
        if (!writableFolder()) return;
        const auto before = test::shownISODirectory(*h());
        for (int i = 0; i < 150 && !testing::Test::HasFatalFailure(); ++i) {
            const auto now = test::shownISODirectory(*h());
            if (now.extentLBA != before.extentLBA &&
                (!now.mirror || !before.mirror || now.mirror->extentLBA != before.mirror->extentLBA))
                return;
            const std::string name = fresh("BURST_FILLS_THE_BLOCK_", ".TXT");
            const auto folder = *writableFolder();
            std::optional<bool> outcome;
            finder().createISOFile(name, {}, [&](bool ok) { outcome = ok; });
            const auto opened = withOpens ? issueSubfolderOpen() : std::nullopt;
            h().run();
            ASSERT_EQ(outcome, true) << finder().lastISOWriteError.get().value_or("");
            model.tree[folder + name] = "";
            if (opened) {
                model.push(*opened);
                h()->goBack();
                h().run();
                --model.current;
            }
        }
        ADD_FAILURE() << "the folder never moved";
    }

    // A folder that leads to a screen further on in the history is deleted,
    // or the folder shown grows until it moves; then that screen is shown
    // again and written into. Without such a screen, one is made.
    void changeAncestorThenWriteBelow() {
        const auto folder = writableFolder();
        if (!folder) return;
        std::optional<std::size_t> below;
        for (std::size_t i = model.current + 1; i < model.history.size(); ++i)
            if (const auto& later = model.history[i].folder; later && later->size() > folder->size() &&
                                                              later->rfind(*folder, 0) == 0)
                below = i;
        if (!below) {
            deepen();
            return;
        }
        if (pick(2) == 0) {
            if (auto removal = deleteChange()) run(std::move(*removal));
        } else {
            burstUntilMoved(false);
        }
        ASSERT_LT(*below, model.history.size());
        while (model.current < *below) {
            h()->goForward();
            ++model.current;
        }
        h().run();
        switch (pick(3)) {
        case 0: run(folderChange()); return;
        case 1: run(fileChange()); return;
        default: run(importChange()); return;
        }
    }

    // A change started and, before it ends, a folder or a root opened: the
    // screen that opens must name the folder where the change left it.
    void openDuringChange() {
        if (!writableFolder()) return;
        auto change = pick(4) == 0 ? retrofitChange() : anyChange(false);
        if (!change) return;
        std::optional<bool> outcome;
        change->start([&](bool ok) { outcome = ok; });
        std::optional<Model::Screen> opened;
        if (pick(3) == 0) {
            h()->fileSystems().openISORoot(image.primary(), DiskFileSystemScreensModel::ISORootTree::jolietWhenPresent);
            opened = Model::Screen{"", false};  // the tree as the change leaves it
        } else {
            opened = issueSubfolderOpen();
        }
        h().run();
        ASSERT_TRUE(outcome);
        EXPECT_EQ(*outcome, change->writable) << finder().lastISOWriteError.get().value_or("");
        if (*outcome) {
            if (change->retrofit) terminatorLBA = *iso9660FindTerminatorSector(*image.file);
            change->applyToModel();
        }
        if (!opened) return;
        if (opened->folder == std::optional<std::string>("")) opened->jolietTree = model.joliet;
        model.push(*opened);
        ASSERT_EQ(h()->currentScreen()->kind.kindCase(), K::Case::isoDirectory);
    }

    void exportEntry() {
        const auto folder = writableFolder();
        if (!folder) return;
        const auto children = model.childrenOf(*folder);
        if (children.empty()) return;
        const std::string name = children[static_cast<std::size_t>(pick(static_cast<int>(children.size())))];
        const auto listed = entry(name);
        ASSERT_TRUE(listed) << name;
        const auto shown = test::shownISODirectory(*h());
        const auto copy = test::exportedCopy(h(), *listed, shown.sectorSize, shown.useUCS2Names);
        ASSERT_TRUE(copy);
        if (name.back() != '/') {
            const Bytes bytes = test::readFileBytes(*copy);
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), model.tree.at(*folder + name));
            return;
        }
        std::map<std::string, std::string> expected;
        for (const auto& [path, contents] : model.tree)
            if (path.size() > folder->size() + name.size() && path.compare(0, folder->size() + name.size(), *folder + name) == 0)
                expected[path.substr(folder->size() + name.size())] = contents;
        EXPECT_EQ(test::folderContents(*copy), expected);
    }

    void watchFile() {
        const auto folder = writableFolder();
        if (!folder) return;
        std::vector<std::string> files;
        for (const auto& name : model.childrenOf(*folder))
            if (name.back() != '/') files.push_back(name);
        if (files.empty()) return;
        const std::string name = files[static_cast<std::size_t>(pick(static_cast<int>(files.size())))];
        const auto listed = entry(name);
        ASSERT_TRUE(listed) << name;
        std::optional<std::filesystem::path> copy;
        finder().exportISOFileForDefaultApp(*listed, test::shownISODirectory(*h()).sectorSize,
                                            [&](auto made) { copy = made; });
        h().run();
        ASSERT_TRUE(copy);
        // One copy per name in the cache: a newer watch of it replaces the older.
        std::erase_if(watches, [&](const Watch& w) { return w.copy == *copy; });
        watches.push_back({*copy, *folder + name});
    }

    void saveWatchedCopy() {
        if (watches.empty()) return;
        const auto& watch = watches[static_cast<std::size_t>(pick(static_cast<int>(watches.size())))];
        const std::string contents = bytes();
        test::writeFileText(watch.copy, contents);
        std::filesystem::last_write_time(watch.copy,
                                         std::filesystem::file_time_type{} + std::chrono::hours(1) + std::chrono::seconds(++stamp));
        h().executor.advance(1000ms);
        h().run();
        // A file deleted since is not brought back.
        if (model.tree.count(watch.path)) model.tree[watch.path] = contents;
    }

    // Opens up to three folders in a row, then goes back some of the way:
    // screens further on in the history wait below the one shown.
    void deepen() {
        int opened = 0;
        for (int i = 0; i < 3 && !testing::Test::HasFatalFailure(); ++i) {
            const auto before = model.history.size();
            openSubfolder();
            if (model.history.size() == before) break;
            ++opened;
        }
        for (int back = opened == 0 ? 0 : 1 + pick(opened); back > 0; --back) {
            h()->goBack();
            if (model.current > 0) --model.current;
        }
        h().run();
    }

    void step() {
        switch (pick(22)) {
        case 21: deleteAfterTwinGone(); return;
        case 19:
        case 20: changeAncestorThenWriteBelow(); return;
        case 17: deepen(); return;
        case 18:
            while (model.current + 1 < model.history.size()) {
                h()->goForward();
                ++model.current;
            }
            h().run();
            return;
        case 14: burstUntilMoved(pick(2) == 0); return;
        case 15:
        case 16: openDuringChange(); return;
        case 0: image.openFinderRoot(); model.push({"", model.joliet}); return;
        case 1: openSubfolder(); return;
        case 2:
            h()->goBack();
            h().run();
            if (model.current > 0) --model.current;
            return;
        case 3:
            h()->goForward();
            h().run();
            if (model.current + 1 < model.history.size()) ++model.current;
            return;
        case 4: exportEntry(); return;
        case 5: watchFile(); return;
        case 6: saveWatchedCopy(); return;
        case 7:
        case 12: {
            if (!writableFolder()) {
                image.openFinderRoot();
                model.push({"", model.joliet});
            }
            auto first = pick(3) == 0 ? retrofitChange() : anyChange(false);
            if (!first) first = folderChange();
            auto second = anyChange(true);
            if (!second) return;
            runOverlapping(std::move(*first), std::move(*second));
            return;
        }
        default:
            if (auto change = anyChange(false)) run(std::move(*change));
            return;
        }
    }

    // Every ISO screen in the history whose folder the image still holds
    // names it where the image keeps it: in each tree, its own extent and
    // the folder that lists it, found by walking the trees from their roots
    // as they are now. A folder no longer in a tree is left to the refusals.
    void expectLiveScreensNameTheirFolders() {
        auto& file = *image.file;
        using Extent = std::pair<std::uint32_t, std::uint32_t>;
        // Per tree: every live folder, with the folders that list it (a
        // root is listed by its descriptor, here {0, 0}).
        auto walk = [&](bool ucs2) {
            std::map<Extent, std::set<Extent>> listedBy;
            std::optional<std::uint64_t> descriptor =
                ucs2 ? scanISO9660VolumeDescriptorSet(file) : iso9660FindPrimaryDescriptorOffset(file);
            if (!descriptor) return listedBy;
            const Bytes bytes = file.read(*descriptor, 2048);
            const Extent root{readUInt32LE(bytes, 158), readUInt32LE(bytes, 166)};
            listedBy[root].insert(Extent{0, 0});
            std::vector<Extent> pending{root};
            while (!pending.empty() && listedBy.size() < 10000) {
                const Extent folder = pending.back();
                pending.pop_back();
                for (const auto& entry : readISO9660Directory(file, folder.first, folder.second, 2048, 0, ucs2)) {
                    if (!entry.isDirectory) continue;
                    const Extent child{entry.extentLBA, entry.dataSize};
                    const bool fresh = !listedBy.count(child);
                    listedBy[child].insert(folder);
                    if (fresh) pending.push_back(child);
                }
            }
            return listedBy;
        };
        const auto primaryTree = walk(false);
        const auto jolietTree = walk(true);
        auto expectSide = [&](const ISODirectorySide& side, const std::string& title) {
            const auto& tree = side.useUCS2Names ? jolietTree : primaryTree;
            const auto found = tree.find(Extent{side.extentLBA, side.dataSize});
            if (found == tree.end()) return;
            const Extent parent = side.parent.kind == ISOParentLocation::Kind::root
                                      ? Extent{0, 0}
                                      : Extent{side.parent.extentLBA, side.parent.dataSize};
            EXPECT_TRUE(found->second.count(parent))
                << title << (side.useUCS2Names ? " (Joliet)" : " (primary)") << " names parent " << parent.first
                << " but is listed elsewhere";
        };
        for (const auto& screen : h()->history.get()) {
            const auto* directory = screen.kind.as<K::ISODirectory>();
            if (!directory) continue;
            expectSide({directory->extentLBA, directory->dataSize, directory->useUCS2Names, directory->parent},
                       screen.title);
            if (directory->mirror) expectSide(*directory->mirror, screen.title);
        }
    }

    // The tools answer the same for the same bytes: an image and a model
    // both unchanged since the last check (a step that only navigated or
    // copied out) are not checked again.
    std::optional<std::tuple<Bytes, std::map<std::string, std::string>, bool>> lastChecked;
    void expectImageMatchesModel(int index) {
        SCOPED_TRACE("after step " + std::to_string(index));
        if (terminator) {
            EXPECT_EQ(image.block(terminatorLBA), *terminator) << "the old root's block changed";
        }
        auto now = std::make_tuple(test::readFileBytes(image.path), model.tree, model.joliet);
        if (now == lastChecked) return;
        lastChecked = std::move(now);
        const auto trees = test::checkedTrees(image.path, image.dir / "x", model.joliet);
        if (model.shortenedNames) {
            auto held = [](const std::map<std::string, std::string>& tree) {
                std::multiset<std::string> all;
                for (const auto& [path, contents] : tree) all.insert(path.back() == '/' ? "/" : contents);
                return all;
            };
            EXPECT_TRUE(held(trees.primary) == held(model.tree)) << "the primary tree holds other files or folders";
        } else {
            EXPECT_TRUE(withoutVersions(trees.primary) == model.tree)
                << "primary tree: " << differences(withoutVersions(trees.primary), model.tree);
        }
        if (model.joliet) {
            EXPECT_TRUE(trees.joliet == model.tree) << "Joliet tree: " << differences(trees.joliet, model.tree);
        }
    }
};

TEST(DiskSessionISORewrite, RandomFinderSequencesKeepBothTreesAsTheModelSays) {
    for (const char* tool : {"xorriso", "isoinfo", "isovfy"}) test::requireTool(tool);
    // KX_ISO_SEQUENCE_SEEDS runs more seeds per image.
    const char* more = std::getenv("KX_ISO_SEQUENCE_SEEDS");
    const std::uint32_t seeds = more ? static_cast<std::uint32_t>(std::strtoul(more, nullptr, 10)) : kSeedsPerImage;
    const std::map<std::string, std::string> plainNames{
        {"DOCS/", ""}, {"DOCS/README.TXT", "readme\n"}, {"NOTES.TXT", "notes\n"}, {"EMPTY/", ""}};
    // Names longer than 8.3 and names that differ only in case, which the
    // primary tree holds cut and numbered.
    const std::map<std::string, std::string> longNames{
        {"Long Folder Name/", ""}, {"Long Folder Name/A Long File Name.txt", "long\n"},
        {"Mixed/", ""},            {"Mixed/a.txt", "a\n"},
        {"MIXED/", ""},            {"MIXED/b.txt", "b\n"},
        {"Empty Folder/", ""},     {"notes.txt", "notes\n"}};
    const struct Variant {
        const char* label;
        bool joliet;
        bool shortened;
        std::uint32_t firstSeed;
    } variants[] = {{"plain", false, false, 0}, {"joliet", true, false, 1000}, {"shortened names", true, true, 2000}};
    for (const auto& variant : variants) {
        const bool joliet = variant.joliet;
        for (std::uint32_t seed = variant.firstSeed; seed < variant.firstSeed + seeds; ++seed) {
            SCOPED_TRACE(std::string(variant.label) + " seed " + std::to_string(seed));
            const auto& start = variant.shortened ? longNames : plainNames;
            OpenedImage image(start, joliet, variant.shortened ? "-R" : "");
            Sequence sequence(image, start, joliet, seed);
            sequence.model.shortenedNames = variant.shortened;
            for (int i = 0; i < kStepsPerSequence && !testing::Test::HasFatalFailure(); ++i) {
                sequence.step();
                if (sequence.model.joliet && !sequence.terminator && sequence.terminatorLBA)
                    sequence.terminator = image.block(sequence.terminatorLBA);
                sequence.expectImageMatchesModel(i);
                sequence.expectLiveScreensNameTheirFolders();
            }

        }
    }
}

} // namespace
} // namespace kx
