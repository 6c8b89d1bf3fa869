/*
 * Runs the finder against a real ISO image in a temporary folder, from a drop, paste, menu or key
 * command through the binding and the session to the image on disk. FinderOnImage holds all the
 * parts and plays the host, which lists the directory and notes the files handed over for opening.
 * Work is queued on a manual executor, so a test can look at the busy state first and then call
 * run() to finish it. Results are read back from the image with outside tools, apart from what the
 * view shows.
 */
#include "FinderTestSupport.h"
#include "ISOSessionTestSupport.h"

#include "fsviews/FileURLMimeData.h"
#include "fsviews/ISOFinderGridModel.h"
#include "fsviews/ISOFinderSessionBinding.h"
#include "fsviews/ISOFinderView.h"
#include "fsviews/ISONamePromptSheet.h"

#include <QClipboard>
#include <QDropEvent>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>

#include <chrono>

#include <sys/stat.h>

namespace kx {
namespace {

using test::tr;

// A finder in a window over a session with an ISO image open on its root;
// the listing is read from the image as the disk window would show it.
struct FinderOnImage final : ISOFinderHost {
    // Members are destroyed in reverse order, so the window goes before the session, and the
    // session before the folder that holds its image.
    test::TemporaryFolder dir;
    // The copy-out test expects its copies below this folder.
    test::CacheHome cache{dir / "cache"};
    std::filesystem::path image = dir / "image.iso";
    test::SessionHarness harness;
    std::unique_ptr<QWidget> window;
    // Owned by the window, which is its parent: once the window is reset, this pointer and view()
    // must not be used.
    ISOFinderSessionBinding* binding = nullptr;
    std::vector<std::filesystem::path> opened;

    FinderOnImage() {
        test::app();
        for (const char* tool : {"xorriso", "isovfy", "isoinfo"}) test::requireTool(tool);
        test::writeFileText(dir / "src/readme.txt", "hello\n");
        test::writeFileText(dir / "src/docs/guide.txt", "guide");
        test::makeISO(test::isoMakers()[1], image, dir / "src");
        test::openOnRoot(harness, image, true);
        // The image must be open by now, because the binding takes the session by reference when
        // it is built.
        window = std::make_unique<QWidget>();
        window->resize(520, 360);
        binding = new ISOFinderSessionBinding(*harness, *this, window.get());
        view().resize(520, 360);
        window->show();
    }

    // A test may reset the session while work is still queued; the listing is then empty.
    std::vector<ISO9660DirectoryEntry> directoryEntries() override {
        return harness.session ? test::listShown(*harness) : std::vector<ISO9660DirectoryEntry>{};
    }
    // Entering a folder does nothing, so the tests stay on the root.
    void openSubdirectory(const ISO9660DirectoryEntry&) override {}
    // Both ways of opening add to the same list. A test tells them apart by the watches that the
    // session keeps.
    void openDocument(const std::filesystem::path& file) override { opened.push_back(file); }
    void openExternally(const std::filesystem::path& file) override { opened.push_back(file); }

    ISOFinderView& view() const { return binding->view(); }
    QStringList names() const {
        QStringList names;
        for (const auto& entry : view().state().entries) names << QString::fromStdString(entry.name);
        return names;
    }
    // A missing name fails the test but does not stop it, and the caller goes on with a blank
    // entry.
    ISO9660DirectoryEntry entryNamed(const std::string& name) const {
        for (const auto& entry : view().state().entries)
            if (entry.name == name) return entry;
        ADD_FAILURE() << "no entry " << name;
        return {};
    }
    // The row is found by id, and the centre is in the coordinates of the grid's viewport. An
    // unknown entry falls back to row 0.
    QPoint cellOf(const std::string& name) const {
        const auto row = view().model()->rowOf(entryNamed(name).id());
        return view().grid()->visualRect(view().model()->index(row.value_or(0))).center();
    }
    // Enters and drops as a file manager does, proposing a move; answers
    // whether the drop was taken.
    bool drop(const std::vector<std::filesystem::path>& items, Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction) {
        const auto data = fileURLMimeData(items);
        QDragEnterEvent enter(QPoint(10, 10), actions, data.get(), Qt::LeftButton, {});
        QCoreApplication::sendEvent(view().grid()->viewport(), &enter);
        QDropEvent event(QPointF(10, 10), actions, data.get(), Qt::LeftButton, {});
        event.setDropAction(Qt::MoveAction);
        QCoreApplication::sendEvent(view().grid()->viewport(), &event);
        if (event.isAccepted()) {
            // The source offered a move. Answering with a copy tells it to keep its originals,
            // since a source may delete them after a move.
            EXPECT_EQ(event.dropAction(), Qt::CopyAction);
        }
        return event.isAccepted();
    }
    // Both trees as isovfy, isoinfo and xorriso read them.
    test::ImageTrees trees(const char* scratch) { return test::checkedTrees(image, dir / scratch, true); }
};

// The comparison is on plain text at the start of the path, not on whole folder names: "drop"
// selects "drop/sub/" and would also select "dropped.txt".
std::map<std::string, std::string> withPrefix(const std::map<std::string, std::string>& tree, const std::string& prefix) {
    std::map<std::string, std::string> selected;
    for (const auto& [path, contents] : tree)
        if (path.rfind(prefix, 0) == 0) selected[path] = contents;
    return selected;
}

TEST(ISOFinderOnImage, DroppedFolderTreeIsImported) {
    FinderOnImage f;
    const auto drop = f.dir / "drop";
    test::writeFileText(drop / "hello.txt", "hi\n");
    test::writeFileText(drop / "empty.bin", "");
    test::writeFileText(drop / "sub/deep/leaf.txt", "leaf");
    // Links are not followed (the loop would never end) and pipes are skipped.
    std::filesystem::create_directory_symlink("..", drop / "sub/loop");
    std::filesystem::create_symlink("hello.txt", drop / "link.txt");
    // Opening a pipe for reading blocks until a writer appears, so an import that tried to read it
    // would hang.
    ASSERT_EQ(::mkfifo((drop / "fifo").c_str(), 0600), 0);

    EXPECT_TRUE(f.drop({drop}));
    // The drop has only queued the import; nothing is written until the executor runs.
    EXPECT_TRUE(f.harness->isoFinder().isISOBusy());
    f.harness.run();
    EXPECT_FALSE(f.harness->isoFinder().isISOBusy());
    EXPECT_EQ(f.view().presentation(), ISOFinderView::Presentation::none);
    EXPECT_TRUE(f.names().contains(QStringLiteral("drop")));
    EXPECT_FALSE(f.view().state().importProgress);
    test::screenshot(f.view(), "iso_finder_after_import");

    const auto trees = f.trees("x");
    // The whole map is compared, so a followed link, a copied pipe or a missing empty file would
    // each make it differ.
    EXPECT_EQ(withPrefix(trees.joliet, "drop"),
              (std::map<std::string, std::string>{{"drop/", ""},
                                                  {"drop/empty.bin", ""},
                                                  {"drop/hello.txt", "hi\n"},
                                                  {"drop/sub/", ""},
                                                  {"drop/sub/deep/", ""},
                                                  {"drop/sub/deep/leaf.txt", "leaf"}}));
    EXPECT_EQ(trees.joliet.at("readme.txt"), "hello\n");
}

TEST(ISOFinderOnImage, ClosingTheWindowMidImportLeavesAValidImage) {
    FinderOnImage f;
    for (const char* name : {"first", "second", "third"}) test::writeFileText(f.dir / name / "file.txt", name);
    ASSERT_TRUE(f.drop({f.dir / "first", f.dir / "second", f.dir / "third"}));
    // The first folder goes in, then the window closes.
    for (int step = 0; step < 20 && !f.names().contains(QStringLiteral("first")); ++step) {
        // One background job runs at a time, followed by all the main-thread work it led to, so
        // the listing is up to date before the loop looks again. The limit of 20 steps ends the
        // loop if the folder never shows up.
        f.harness.executor.runOneBackground();
        while (f.harness.executor.runOneMain()) {
        }
    }
    ASSERT_TRUE(f.names().contains(QStringLiteral("first")));
    EXPECT_TRUE(f.harness->isoFinder().isISOBusy());
    // The window goes first, as its binding refers to the session. The run that follows finishes
    // whatever is still queued with both of them gone.
    f.window.reset();
    f.harness.session.reset();
    f.harness.run();

    const auto trees = f.trees("x");
    EXPECT_EQ(trees.joliet.count("first/file.txt"), 1u);
    // The folders still waiting are dropped whole: not even an empty "second" may be left in the
    // image.
    EXPECT_EQ(trees.joliet.count("second/"), 0u);
    EXPECT_EQ(trees.joliet.count("third/"), 0u);
    EXPECT_EQ(trees.joliet.at("readme.txt"), "hello\n");
}

TEST(ISOFinderOnImage, PastedFilesGoThroughTheOneQueue) {
    FinderOnImage f;
    test::writeFileText(f.dir / "p/one.txt", "1");
    test::writeFileText(f.dir / "p/two.txt", "22");
    test::writeFileText(f.dir / "p/three/inner.txt", "333");
    // The clipboard takes ownership of the data, hence the release.
    QApplication::clipboard()->setMimeData(
        fileURLMimeData({f.dir / "p/one.txt", f.dir / "p/two.txt", f.dir / "p/three"}).release());
    f.view().paste();
    // Three imports, one at a time: each starts from where the last left the folder.
    EXPECT_TRUE(f.harness->isoFinder().isISOBusy());
    // Starts out empty so that a callback which was never called can be told from one that
    // answered false.
    std::optional<bool> meanwhile;
    f.harness->isoFinder().createISOFolder("meanwhile", [&](bool ok) { meanwhile = ok; });
    // The refusal comes at once, before the executor has run: a request made during an import is
    // turned away and not queued behind it.
    EXPECT_EQ(meanwhile, false);
    f.harness.run();
    EXPECT_EQ(f.view().presentation(), ISOFinderView::Presentation::none);
    const auto trees = f.trees("x");
    EXPECT_EQ(trees.joliet.at("one.txt"), "1");
    EXPECT_EQ(trees.joliet.at("two.txt"), "22");
    EXPECT_EQ(trees.joliet.at("three/inner.txt"), "333");
    // The file that was there before must survive three rewrites of the folder.
    EXPECT_EQ(trees.joliet.at("docs/guide.txt"), "guide");
}

TEST(ISOFinderOnImage, CopyOutPutsAPrivateCopyOnTheClipboard) {
    FinderOnImage f;
    // Copying out only reads, so the image must be the same byte for byte at the end.
    const Bytes before = test::readFileBytes(f.image);
    const auto cacheRoot = f.dir / "cache" / "Kestrelix";
    struct Case {
        const char* entry;
        std::map<std::string, std::string> contents;  // of the copy, by path below its folder
    } cases[] = {{"readme.txt", {{"readme.txt", "hello\n"}}},
                 {"docs", {{"docs/", ""}, {"docs/guide.txt", "guide"}}}};
    std::set<std::filesystem::path> folders;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        // Without this, the copy from the case before could pass for the new one.
        QApplication::clipboard()->clear();
        test::actionTitled(*f.view().menuAt(f.cellOf(c.entry)), tr("action_copy"))->trigger();
        // Asking for the menu over an item also selects that item.
        EXPECT_EQ(f.view().state().selection->name, c.entry);
        f.harness.run();
        const QMimeData* data = QApplication::clipboard()->mimeData();
        ASSERT_TRUE(data);
        ASSERT_EQ(data->urls().size(), 1);
        const std::filesystem::path copy = data->urls().first().toLocalFile().toStdString();
        EXPECT_EQ(data->data(QStringLiteral("x-special/gnome-copied-files")),
                  QByteArray("copy\n") + data->urls().first().toEncoded());
        // A fresh private folder below the cache root, never a fixed name.
        EXPECT_EQ(copy.parent_path().parent_path(), cacheRoot);
        // The insertion reports false for a folder already seen, so the two cases must have used
        // different ones.
        EXPECT_TRUE(folders.insert(copy.parent_path()).second);
        EXPECT_EQ(test::folderContents(copy.parent_path()), c.contents);
        // The entry's progress is removed when its copy ends, or the item would go on showing it.
        EXPECT_TRUE(f.harness->isoFinder().isoCopyOutProgress.get().empty());
    }
    // Dragging out makes a new copy each time, too.
    const auto firstDrag = f.view().dragMimeData(f.entryNamed("readme.txt"));
    const auto secondDrag = f.view().dragMimeData(f.entryNamed("readme.txt"));
    // Both drags are pending at this point. The copies must be finished before their files are
    // asked for, since asking earlier would wait for work that this executor has yet to run.
    f.harness.run();
    const auto first = localFilesOf(firstDrag.get());
    const auto second = localFilesOf(secondDrag.get());
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(first[0], second[0]);
    EXPECT_EQ(first[0].parent_path().parent_path(), cacheRoot);
    EXPECT_EQ(test::readFileBytes(f.image), before);
    // The trees are not needed here; the call is made for the checks that go with reading them.
    f.trees("x");
}

TEST(ISOFinderOnImage, NamePromptCreatesAndConfirmationDeletes) {
    FinderOnImage f;
    // Looked up afresh each time, because every prompt is a new dialog. The result is null when
    // none is shown or when the dialog is an alert.
    auto prompt = [&] { return qobject_cast<ISONamePromptSheet*>(f.view().presentedDialog()); };
    // Near the lower right corner of the 520 by 360 view, clear of the few items, so the menu is
    // the one for the folder itself.
    const QPoint empty(500, 340);
    struct Case {
        const char* menuKey;
        const char* typed;
        const char* expectedPath;
    } cases[] = {{"iso_new_folder_menu_item", "  Photos ", "Photos/"}, {"iso_new_file_menu_item", "notes.txt", "notes.txt"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        test::actionTitled(*f.view().menuAt(empty), tr(c.menuKey))->trigger();
        ASSERT_TRUE(prompt());
        prompt()->field()->setText(QString::fromUtf8(c.typed));
        prompt()->confirmButton()->click();
        // Lets what the click left in the event loop take effect before the session's work is run.
        QCoreApplication::processEvents();
        f.harness.run();
        EXPECT_EQ(f.view().presentation(), ISOFinderView::Presentation::none);
        // A folder's path ends in a slash, so "  Photos " must appear as "Photos/": trimmed, and a
        // folder rather than a file.
        EXPECT_EQ(f.trees("x").joliet.count(c.expectedPath), 1u);
    }
    EXPECT_TRUE(f.names().contains(QStringLiteral("Photos")));

    // A clash is the session's to refuse; its reason is the alert's message.
    f.view().newFolderFromKeyboard();
    prompt()->field()->setText(QStringLiteral("a/b"));
    prompt()->confirmButton()->click();
    // The executor has not run since the click, so a name with a slash is refused before any write
    // is queued.
    ASSERT_EQ(f.view().presentation(), ISOFinderView::Presentation::createFailed);
    auto* alert = qobject_cast<QMessageBox*>(f.view().presentedDialog());
    EXPECT_EQ(alert->informativeText(), tr("iso_write_invalid_name"));
    alert->buttons().first()->click();
    QCoreApplication::processEvents();

    // A name taken is refused by the write; the alert comes once it has ended.
    f.view().newFolderFromKeyboard();
    prompt()->field()->setText(QStringLiteral("Photos"));
    prompt()->confirmButton()->click();
    QCoreApplication::processEvents();
    // No alert yet: whether the name is taken comes out only when the queued write runs.
    EXPECT_EQ(f.view().presentation(), ISOFinderView::Presentation::none);
    f.harness.run();
    ASSERT_EQ(f.view().presentation(), ISOFinderView::Presentation::createFailed);
    alert = qobject_cast<QMessageBox*>(f.view().presentedDialog());
    EXPECT_FALSE(alert->informativeText().isEmpty());
    alert->buttons().first()->click();
    QCoreApplication::processEvents();

    test::actionTitled(*f.view().menuAt(f.cellOf("notes.txt")), tr("action_delete"))->trigger();
    ASSERT_EQ(f.view().presentation(), ISOFinderView::Presentation::deleteConfirmation);
    // The button is found by its text because a message box orders its buttons differently from
    // one platform to another.
    for (auto* button : qobject_cast<QMessageBox*>(f.view().presentedDialog())->buttons())
        if (button->text() == tr("action_delete")) button->click();
    QCoreApplication::processEvents();
    f.harness.run();
    EXPECT_EQ(f.view().presentation(), ISOFinderView::Presentation::none);
    EXPECT_FALSE(f.names().contains(QStringLiteral("notes.txt")));
    // Read from the image itself, as the view's list alone would not prove that the deletion was
    // written.
    const auto trees = f.trees("y");
    EXPECT_EQ(trees.joliet.count("notes.txt"), 0u);
    EXPECT_EQ(trees.joliet.count("Photos/"), 1u);
}

TEST(ISOFinderOnImage, LockedImageRefusesDrops) {
    FinderOnImage f;
    const Bytes before = test::readFileBytes(f.image);
    f.harness->lockEditing();
    f.harness.run();
    EXPECT_FALSE(f.view().state().canCreate);
    test::writeFileText(f.dir / "new.txt", "n");
    // The drop is refused as it arrives, and the view says why, where an unlocked image would have
    // accepted it and started an import.
    EXPECT_FALSE(f.drop({f.dir / "new.txt"}));
    EXPECT_EQ(f.view().presentation(), ISOFinderView::Presentation::locked);
    // Runs anything the refused drop might still have queued, so that the comparison below would
    // catch a late write.
    f.harness.run();
    EXPECT_EQ(test::readFileBytes(f.image), before);
}

} // namespace
} // namespace kx

namespace kx {
namespace {

// Opening copies the entry in the background: the finder hands the copy on
// once it is written, while the session and the finder are still there.
TEST(ISOFinderOnImage, OpenedEntriesAreHandedOnOnceCopied) {
    struct Case {
        const char* menuKey;
        bool watched;  // opened elsewhere, where saving writes it back
    };
    // Each case gets a new finder and image, so the counts of opened files and watches start from
    // zero.
    for (const Case c : {Case{"action_open", true}, Case{"iso_entry_open_with_kestrelix_label", false}}) {
        SCOPED_TRACE(c.menuKey);
        FinderOnImage f;
        test::actionTitled(*f.view().menuAt(f.cellOf("readme.txt")), tr(c.menuKey))->trigger();
        EXPECT_TRUE(f.opened.empty());
        // Shown on the item once the copy runs longer than the delay.
        EXPECT_TRUE(f.harness->isoFinder().isoCopyOutProgress.get().empty());
        // Moves the executor's clock past the delay without finishing the copy, so the progress
        // entry can be seen while the copy is pending.
        f.harness.executor.advance(std::chrono::milliseconds(300));
        EXPECT_EQ(f.harness->isoFinder().isoCopyOutProgress.get().size(), 1u);
        f.harness.run();
        ASSERT_EQ(f.opened.size(), 1u);
        EXPECT_EQ(test::readFileBytes(f.opened[0]), test::readFileBytes(f.dir / "src/readme.txt"));
        // Only a file handed to another program is watched; one opened in this program adds no
        // watch.
        EXPECT_EQ(f.harness->isoFinder().externalISOFileWatches.get().size(), c.watched ? 1u : 0u);

        // A finder closed before the copy ends opens nothing.
        test::actionTitled(*f.view().menuAt(f.cellOf("readme.txt")), tr(c.menuKey))->trigger();
        // Only the window goes; the session stays and the copy can still end. The count remains 1
        // from the first opening, which shows that nobody was handed the second copy.
        f.window.reset();
        f.harness.run();
        EXPECT_EQ(f.opened.size(), 1u);
    }
}

} // namespace
} // namespace kx
