/*
 * Drives document windows through key presses, menu actions and the file controller, then compares
 * the document's bytes with the expected ones and, where something is saved, with the file on
 * disk. An AppFixture runs the program for a test or for one case of it, and its dialogs object
 * holds the answers to the program's questions, which have to be set before the action that asks.
 * Files open locked, so a test unlocks a document before it edits, and menu commands go to the
 * document last activated. Reading and saving go on in the background, so a test waits before it
 * looks at the result.
 */
#include "AppTestSupport.h"

#include "app/OpenRedirects.h"
#include "platform/NativeContextMenu.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QTextLayout>
#include <QThreadPool>
#include <QTimer>

namespace kx {
namespace {

using test::AppFixture;

// Lets every background read finish and its result reach the document.
void settleReads() {
    // The order matters: the worker threads have to finish first, because their results are queued
    // for the main thread and reach the document only when its events are processed.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
}

void unlock(GeneralDocument* d) {
    // The lock action switches between the two states, so it is triggered only while the document
    // is locked. Calling this on an unlocked document changes nothing.
    if (d->window()->settings().isLocked.get()) d->window()->lockAction().trigger();
}

TEST(FileDocument, OpensUnlocksTakesTypingInBothPanesAndSaves) {
    AppFixture f;
    const QString path = f.writeFile("a.bin", test::counting(16));
    GeneralDocument* d = f.open(path);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(test::documentBytes(d), test::counting(16));
    // "[*]" is Qt's placeholder for the mark of unsaved changes. windowTitle() returns it as it
    // was set, while the title bar shows the mark or nothing in its place.
    EXPECT_EQ(d->window()->windowTitle(), QStringLiteral("a.bin[*]"));

    HexContentView& view = d->window()->hexView();
    auto& settings = d->window()->settings();
    // The caret stands in front of byte 2, so input goes in at offset 2. The keys typed while the
    // file is locked must not move it, as the bytes expected below start from there.
    settings.caret.set(CaretPosition{2, CaretSide::before});
    view.setFocus();
    QTest::keyClicks(&view, "41");
    EXPECT_FALSE(d->isEdited()) << "a file opens locked";

    unlock(d);
    // Two hex digits make one byte, so "4142" puts 0x41 and 0x42 at offsets 2 and 3. In the text
    // pane "hi" then adds two bytes at 4 and 5, and Backspace takes the "i" away. That leaves 16 +
    // 3 = 19 bytes with the caret in front of offset 5.
    QTest::keyClicks(&view, "4142");
    settings.selectionPane.set(SelectionPane::text);
    QTest::keyClicks(&view, "hi");
    QTest::keyClick(&view, Qt::Key_Backspace);
    EXPECT_TRUE(d->isEdited());
    EXPECT_TRUE(d->window()->isWindowModified());

    Bytes expected = test::counting(16);
    expected.insert(expected.begin() + 2, {0x41, 0x42, 'h'});
    EXPECT_EQ(test::documentBytes(d), expected);
    EXPECT_EQ(settings.caret.get(), (CaretPosition{5, CaretSide::before}));

    f.activate(d);
    f.kestrelix->menus().saveAction()->trigger();
    // The trigger only starts the save. The file and the edited state are looked at once it has
    // finished.
    ASSERT_TRUE(d->waitForSave());
    EXPECT_EQ(AppFixture::readFile(path), expected);
    EXPECT_FALSE(d->isEdited());
}

TEST(FileDocument, TypingReplacesTheSelection) {
    AppFixture f;
    GeneralDocument* d = f.open(f.writeFile("b.bin", test::counting(12)));
    ASSERT_NE(d, nullptr);
    unlock(d);
    // Both ends belong to the selection, so 4 to 7 covers four bytes. One byte replaces them: 12 -
    // 4 + 1 = 9 bytes remain, and the caret ends up behind the new byte at offset 4.
    d->window()->settings().select(4, 7, SelectionPane::hex);
    d->window()->hexView().insertText("ff");
    EXPECT_EQ(test::documentBytes(d), (Bytes{0, 1, 2, 3, 0xFF, 8, 9, 10, 11}));
    EXPECT_FALSE(d->window()->settings().selection.get());
    EXPECT_EQ(d->window()->settings().caret.get(), (CaretPosition{4, CaretSide::after}));
}

// Deleting the last byte leaves the caret at the end, so typing goes on there.
TEST(FileDocument, BackspaceAtTheEndKeepsTypingAtTheEnd) {
    AppFixture f;
    GeneralDocument* d = f.controller().newDocument();
    unlock(d);
    HexContentView& view = d->window()->hexView();
    view.setFocus();
    // Gives the bytes 00 11 22. Backspace removes the 22, and FF has to land behind the 11, not in
    // front of it.
    QTest::keyClicks(&view, "001122");
    QTest::keyClick(&view, Qt::Key_Backspace);
    QTest::keyClicks(&view, "FF");
    EXPECT_EQ(test::documentBytes(d), (Bytes{0x00, 0x11, 0xFF}));
    // Deleting everything leaves the end of no bytes.
    for (int i = 0; i < 3; ++i) QTest::keyClick(&view, Qt::Key_Backspace);
    // An empty document has no byte 0, yet its caret is kept as offset 0 with the side after.
    // Typing has to work from this position too, which the next key presses show.
    EXPECT_EQ(d->window()->settings().caret.get(), (CaretPosition{0, CaretSide::after}));
    QTest::keyClicks(&view, "AB");
    EXPECT_EQ(test::documentBytes(d), (Bytes{0xAB}));
}

TEST(FileDocument, CopiesAndPastesBetweenDocumentsThroughTheClipboard) {
    AppFixture f;
    GeneralDocument* a = f.open(f.writeFile("a.bin", Bytes{0x10, 0x00, 0x41, 0x7F, 0x20}));
    const QString bPath = f.writeFile("b.bin", Bytes{0xAA, 0xBB});
    GeneralDocument* b = f.open(bPath);
    ASSERT_TRUE(a && b);

    // Offsets 1 to 3 with both ends included are the bytes 00 41 7F. The zero byte comes first to
    // show that the copy does not stop at it.
    a->window()->settings().select(1, 3, SelectionPane::hex);
    f.activate(a);
    f.kestrelix->menus().copyAction()->trigger();
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(mime, nullptr);
    // The length is given because the literal begins with a zero byte; without it the QByteArray
    // would end there and be empty.
    EXPECT_EQ(mime->data("application/octet-stream"), QByteArray("\x00\x41\x7F", 3));
    EXPECT_TRUE(mime->hasText());

    // Locked: Paste changes nothing.
    b->window()->settings().caret.set(CaretPosition{0, CaretSide::after});
    f.activate(b);
    f.kestrelix->menus().pasteAction()->trigger();
    EXPECT_EQ(test::documentBytes(b), (Bytes{0xAA, 0xBB}));

    unlock(b);
    f.kestrelix->menus().pasteAction()->trigger();
    // The caret stood behind byte 0, so the three bytes go in between AA and BB. The locked
    // attempt before has left both the caret and the clipboard as they were.
    EXPECT_EQ(test::documentBytes(b), (Bytes{0xAA, 0x00, 0x41, 0x7F, 0xBB}));
    f.kestrelix->menus().saveAction()->trigger();
    ASSERT_TRUE(b->waitForSave());
    EXPECT_EQ(AppFixture::readFile(bPath), (Bytes{0xAA, 0x00, 0x41, 0x7F, 0xBB}));
}

TEST(FileDocument, PastesHexTextFromOtherPrograms) {
    AppFixture f;
    GeneralDocument* d = f.open(f.writeFile("c.bin", Bytes{1, 2}));
    ASSERT_NE(d, nullptr);
    unlock(d);
    // Plain text, without the raw bytes that the program's own Copy adds. It is read as hex digits
    // with the space skipped, so two bytes are pasted and not the five characters. The caret is
    // not set here: in a file just opened, input goes in at the end.
    QGuiApplication::clipboard()->setText(QStringLiteral("de ad"));
    f.activate(d);
    f.kestrelix->menus().pasteAction()->trigger();
    EXPECT_EQ(test::documentBytes(d), (Bytes{1, 2, 0xDE, 0xAD}));
}

TEST(FileDocument, ContextMenuOffersCopyAndPaste) {
    AppFixture f;
    GeneralDocument* d = f.open(f.writeFile("m.bin", Bytes{1, 2, 3}));
    ASSERT_NE(d, nullptr);
    auto* catcher = d->window()->hexView().viewport()->findChild<NativeContextMenuCatcher*>();
    ASSERT_NE(catcher, nullptr);
    // Builds the menu without showing it, so the test is not held up by an open popup.
    auto menu = catcher->menuForClick();
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_FALSE(menu->actions()[0]->isEnabled()) << "nothing selected to copy";
    d->window()->settings().select(0, 1, SelectionPane::hex);
    // The menu is asked for again after the selection was made, since the one from before was
    // built with nothing to copy. Offsets 0 and 1 are both selected, hence two bytes on the
    // clipboard.
    menu = catcher->menuForClick();
    EXPECT_TRUE(menu->actions()[0]->isEnabled());
    menu->actions()[0]->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->data("application/octet-stream"), QByteArray("\x01\x02", 2));
}

TEST(FileDocument, RevertReadsTheFileAgain) {
    AppFixture f;
    const QString path = f.writeFile("r.bin", test::counting(8));
    GeneralDocument* d = f.open(path);
    ASSERT_NE(d, nullptr);
    unlock(d);
    d->window()->settings().caret.set(CaretPosition{7, CaretSide::after});
    // The new byte goes to offset 8, behind the last of the file's eight, so the document has nine
    // and the caret stands after offset 8. Once the file is read again the last offset is 7, and
    // the caret has to be brought back to it.
    d->window()->hexView().insertText("99");
    f.activate(d);
    EXPECT_TRUE(f.kestrelix->bridge().canRevert.get());
    EXPECT_TRUE(f.kestrelix->menus().revertAction()->isEnabled());

    f.dialogs.revertAnswer = false;
    f.kestrelix->menus().revertAction()->trigger();
    // Nothing is expected to happen, so there is no event to wait for. The 100 ms give a revert
    // that was wrongly started the time to show itself in the size.
    test::waitFor([] { return false; }, 100);
    EXPECT_EQ(d->model().size(), 9);

    f.dialogs.revertAnswer = true;
    f.kestrelix->menus().revertAction()->trigger();
    ASSERT_TRUE(test::waitFor([&] { return test::documentBytes(d) == test::counting(8); }));
    EXPECT_FALSE(d->isEdited());
    EXPECT_FALSE(f.kestrelix->bridge().canRevert.get());
    // One question for each trigger: the refused one counts as well as the accepted one.
    EXPECT_EQ(f.dialogs.revertQuestions, 2);
    // The caret that stood past the new end comes back inside.
    EXPECT_EQ(d->window()->settings().caret.get(), (CaretPosition{7, CaretSide::after}));
}

TEST(FileDocument, RevertLeavesWhatChangedWhileTheFileWasRead) {
    // Each case changes the document between the start of a revert and the arrival of the bytes
    // read. Both bytes and edited describe the state after everything has settled.
    struct Case {
        const char* name;
        std::function<void(AppFixture&, GeneralDocument*)> meanwhile;
        Bytes bytes;
        bool edited;
    };
    const std::vector<Case> cases = {
        {"typing", [](AppFixture&, GeneralDocument* d) { d->window()->hexView().insertText("42"); }, {1, 2, 3, 0x41, 0x42}, true},
        {"save as",
         [](AppFixture& f, GeneralDocument* d) {
             // The four bytes are written to other.bin, which becomes the document's file. The
             // revert still under way has read r.bin, and its three bytes must not replace what
             // was just saved.
             f.dialogs.savePath = f.dir.filePath("other.bin");
             ASSERT_TRUE(d->saveAs());
             ASSERT_TRUE(d->waitForSave());
         },
         {1, 2, 3, 0x41}, false},
    };
    for (const Case& c : cases) {
        AppFixture f;
        GeneralDocument* d = f.open(f.writeFile("r.bin", {1, 2, 3}));
        ASSERT_NE(d, nullptr);
        unlock(d);
        d->window()->settings().caret.set(CaretPosition{2, CaretSide::after});
        d->window()->hexView().insertText("41");
        // Starts the reading and returns, so the case's change gets in before the result is taken.
        // The document holds 1, 2, 3, 0x41 at this point; if the revert went through after all, it
        // would be back to 1, 2, 3.
        d->revert();
        c.meanwhile(f, d);
        settleReads();
        EXPECT_EQ(test::documentBytes(d), c.bytes) << c.name;
        EXPECT_EQ(d->isEdited(), c.edited) << c.name;
        if (!c.edited) {
            // After Save As, path() names the new file, so this compares the window with other.bin
            // and not with the file first opened.
            EXPECT_EQ(AppFixture::readFile(d->path()), c.bytes) << c.name << ": the window shows what is on disk";
        }
    }
}

TEST(FileDocument, ClosingAnEditedWindowAsksFirst) {
    AppFixture f;
    const QString path = f.writeFile("p.bin", Bytes{1, 2, 3});
    GeneralDocument* d = f.open(path);
    ASSERT_NE(d, nullptr);
    unlock(d);
    d->window()->hexView().insertText("07");

    // With this answer close() returns false and the document stays open, and closeAll() below
    // gets the same answer from a question of its own.
    f.dialogs.saveAnswer = SaveChangesAnswer::cancel;
    EXPECT_FALSE(d->window()->close());
    EXPECT_EQ(f.controller().documents().size(), 1u);
    EXPECT_FALSE(f.kestrelix->controller().closeAll()) << "quitting is cancelled too";

    f.dialogs.saveAnswer = SaveChangesAnswer::save;
    EXPECT_TRUE(d->window()->close());
    EXPECT_TRUE(f.controller().documents().empty());
    // The file is read with no wait for the save, so a close that saves has to have the bytes on
    // disk by the time it returns.
    EXPECT_EQ(AppFixture::readFile(path), (Bytes{1, 2, 3, 7}));
    // Two questions ended in a cancel, from close() and closeAll(), and the third one in a save.
    EXPECT_EQ(f.dialogs.saveQuestions, 3);
}

// Quit asks about every edited window before it closes any: the edited
// window comes last, after two that close without a question.
TEST(FileDocument, QuitAsksBeforeClosingAnyWindow) {
    // quits is both the expected result of closeAll() and what decides whether the documents are
    // gone afterwards. onDisk shows that, of the three answers, save alone changes the file.
    struct Case {
        const char* name;
        SaveChangesAnswer answer;
        bool quits;
        Bytes onDisk;
    };
    const std::vector<Case> cases = {
        {"cancel", SaveChangesAnswer::cancel, false, {1, 2, 3}},
        {"discard", SaveChangesAnswer::discard, true, {1, 2, 3}},
        {"save", SaveChangesAnswer::save, true, {1, 2, 3, 7}},
    };
    for (const Case& c : cases) {
        AppFixture f;
        // The two unedited files are opened first. If closeAll() closed windows as it went along,
        // they would be gone by the time the edited one is cancelled, and the count below would be
        // 1 instead of 3.
        ASSERT_NE(f.open(f.writeFile("first.bin", Bytes{9})), nullptr) << c.name;
        ASSERT_NE(f.open(f.writeFile("second.bin", Bytes{8})), nullptr) << c.name;
        const QString path = f.writeFile("edited.bin", Bytes{1, 2, 3});
        GeneralDocument* edited = f.open(path);
        ASSERT_NE(edited, nullptr) << c.name;
        unlock(edited);
        edited->window()->hexView().insertText("07");

        f.dialogs.saveAnswer = c.answer;
        EXPECT_EQ(f.controller().closeAll(), c.quits) << c.name;
        // The unedited documents raise no question, so there is one in all, whatever the answer.
        EXPECT_EQ(f.dialogs.saveQuestions, 1) << c.name;
        EXPECT_EQ(f.controller().documents().size(), c.quits ? 0u : 3u) << c.name;
        EXPECT_EQ(AppFixture::readFile(path), c.onDisk) << c.name;
        if (!c.quits) {
            // The answer of a called-off quit is not kept: closing asks again.
            EXPECT_FALSE(edited->window()->close()) << c.name;
            EXPECT_EQ(f.dialogs.saveQuestions, 2) << c.name;
        }
    }
}

// The real prompt: the message wraps, but never inside the file's name.
TEST(FileDocument, TheClosePromptKeepsTheFileNameOnOneLine) {
    AppFixture f;
    // The spaces and the hyphen are places where a line could normally break, and the length makes
    // the message wrap.
    const QString name = QStringLiteral("backup of the old build-server disk image (last year).bin");
    GeneralDocument* d = f.open(f.writeFile(name, Bytes{1, 2, 3}));
    ASSERT_NE(d, nullptr);
    unlock(d);
    d->window()->hexView().insertText("07");
    // Takes the fixture's answers away so that the program puts up its real message box. From here
    // on f.dialogs has no say in how the window closes.
    Dialogs::install(nullptr);

    bool inspected = false;
    // Queued before close() is called, because close() does not return while the box is open. The
    // box's own event loop then runs this.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        // This is the object name Qt gives the label with the main text of a message box.
        auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        ASSERT_NE(label, nullptr);
        // Lay the text out the way the label wraps it, at the label's width.
        const QString shown = label->text();
        QString visible = shown;
        // The shown text may hold word joiners and no-break spaces, which forbid a line break.
        // They are taken out or turned into plain spaces so that the name can be found as it was
        // written.
        visible.remove(QChar(0x2060));
        visible.replace(QChar(0x00A0), QLatin1Char(' '));
        const qsizetype nameAt = visible.indexOf(name);
        EXPECT_GE(nameAt, 0) << visible.toStdString();
        // The layout gets the text with those characters still in it, as they are what keeps the
        // name together. WordWrap breaks at the ends of words only.
        QTextLayout layout(shown, label->font());
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        std::vector<QTextLine> lines;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // Each line needs its width before the next one is created, since the width decides
            // where the following line starts. createLine() gives an invalid line at the end of
            // the text.
            line.setLineWidth(label->contentsRect().width());
            lines.push_back(line);
        }
        layout.endLayout();
        // On a single line the check of the name would hold whatever the wrapping does.
        EXPECT_GT(lines.size(), 1u) << "the message is long enough to wrap";
        // The name's first and last characters in the shown text.
        const qsizetype first = shown.indexOf(name.left(6));
        // Both search texts are free of spaces, so the characters put in for the spaces do not get
        // in the way. The extension's start plus 3 is the position of its final "n".
        const qsizetype last = shown.indexOf(QStringLiteral(".bin")) + 3;
        const auto lineOf = [&](qsizetype at) {
            // A line covers the positions from its start up to, but not including, its start plus
            // its length. A position that is on none of them gives lines.size().
            for (std::size_t i = 0; i < lines.size(); ++i)
                if (at >= lines[i].textStart() && at < lines[i].textStart() + lines[i].textLength()) return i;
            return lines.size();
        };
        EXPECT_EQ(lineOf(first), lineOf(last));
        inspected = true;
        // Clicks the button that discards the changes, which ends the box's event loop and lets
        // close() return true.
        for (QAbstractButton* button : box->buttons())
            if (box->buttonRole(button) == QMessageBox::DestructiveRole) button->click();
    });
    EXPECT_TRUE(d->window()->close());
    // A failed ASSERT in the queued function leaves that function alone, so this flag shows that
    // it ran through to the buttons.
    EXPECT_TRUE(inspected);
}

TEST(FileDocument, DiscardingChangesLeavesTheFileAlone) {
    AppFixture f;
    const QString path = f.writeFile("q.bin", Bytes{1, 2, 3});
    GeneralDocument* d = f.open(path);
    ASSERT_NE(d, nullptr);
    unlock(d);
    d->window()->hexView().insertText("07");
    f.dialogs.saveAnswer = SaveChangesAnswer::discard;
    EXPECT_TRUE(d->window()->close());
    EXPECT_TRUE(f.controller().documents().empty());
    // The document had a fourth byte, 0x07, when it was closed. The file still has its three.
    EXPECT_EQ(AppFixture::readFile(path), (Bytes{1, 2, 3}));
}

TEST(FileDocument, SaveAsOfANewDocumentWritesAndRemembersThePath) {
    AppFixture f;
    GeneralDocument* d = f.controller().newDocument();
    unlock(d);
    d->window()->hexView().insertText("cafe");
    const QString target = f.dir.filePath("new.bin");
    // The answer for the save dialog has to be there before the trigger, because the new document
    // has no path and the command asks for one.
    f.dialogs.savePath = target;
    f.activate(d);
    EXPECT_EQ(f.kestrelix->menus().duplicateAction()->text(), QStringLiteral("Save As…"));
    f.kestrelix->menus().duplicateAction()->trigger();
    ASSERT_TRUE(d->waitForSave());
    EXPECT_EQ(AppFixture::readFile(target), (Bytes{0xCA, 0xFE}));
    EXPECT_EQ(d->path(), target);
    // value(0) gives an empty string when the list is empty, so a missing entry fails the check
    // and does not stop the program.
    EXPECT_EQ(f.controller().recentDocumentURLs().value(0), target);
}

TEST(FileDocument, OpeningAnOpenFileBringsItsWindowBack) {
    AppFixture f;
    const QString path = f.writeFile("o.bin", Bytes{1});
    GeneralDocument* first = f.open(path);
    EXPECT_EQ(f.open(path), first);
    EXPECT_EQ(f.controller().documents().size(), 1u);
}

TEST(FileDocument, OpeningAFileTwiceWhileItIsReadGivesOneDocument) {
    AppFixture f;
    const QString path = f.writeFile("twice.bin", Bytes{1, 2});
    std::vector<std::pair<GeneralDocument*, bool>> answers;
    auto note = [&](GeneralDocument* d, bool alreadyOpen, std::optional<DocumentOpenError>) { answers.emplace_back(d, alreadyOpen); };
    f.controller().openDocument(path, true, note);
    // The second request comes before any event has been processed, so the first is still being
    // read. The "/./" makes it a different spelling of the same path, which has to be recognised
    // as the same file.
    f.controller().openDocument(f.dir.path() + "/./twice.bin", true, note);
    settleReads();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(f.controller().documents().size(), 1u);
    // The answers come in the order of the requests and name the same document. Only the second
    // one reports it as open already.
    EXPECT_EQ(answers[0], std::make_pair(f.controller().documents()[0], false));
    EXPECT_EQ(answers[1], std::make_pair(f.controller().documents()[0], true));
}

TEST(OpenPanel, EachFileOpensOnItsOwnAndOnlyRealErrorsAreShown) {
    AppFixture f;
    // The missing file stands in the middle, so its error must not keep the one after it from
    // opening.
    f.dialogs.filesToOpen = {f.writeFile("1.bin", Bytes{1}), f.dir.filePath("missing.bin"), f.writeFile("3.bin", Bytes{3})};
    f.controller().openDocumentsWithPanel();
    ASSERT_TRUE(test::waitFor([&] { return f.controller().documents().size() == 2 && f.dialogs.errors.size() == 1; }));
    EXPECT_TRUE(f.dialogs.errors[0].contains("missing.bin"));
}

TEST(OpenRedirect, FolderWithoutExecutableIsAnErrorAndDiskImagesGoElsewhereUnread) {
    AppFixture f;
    f.dialogs.filesToOpen = {f.dir.path()};
    f.controller().openDocumentsWithPanel();
    ASSERT_TRUE(test::waitFor([&] { return f.dialogs.errors.size() == 1; }));
    EXPECT_EQ(f.dialogs.errors[0], QStringLiteral("“%1” is a folder, and it holds no executable that could be opened.").arg(f.dir.path()));

    // The probe sees the file through a sector source; a yes sends it to the
    // disk window without a document and without a message.
    auto& hooks = OpenRedirects::shared();
    QString redirected;
    std::uint64_t probedSize = 0;
    // Both files of the next panel go through this check, and each call overwrites probedSize, so
    // the end of the test asks only that it is above zero.
    hooks.opensAsDiskImage = [&](SectorSource& source) {
        probedSize = source.totalByteCount();
        return source.read(510, 2) == Bytes{0x55, 0xAA};
    };
    hooks.openDiskImage = [&](const QString& path) { redirected = path; };
    Bytes image(1024, 0);
    image[510] = 0x55;
    image[511] = 0xAA;
    const QString imagePath = f.writeFile("disk.img", image);
    // At 600 bytes this file is long enough for the two bytes at 510 to be read, and they are 1
    // and 1. The check says no, and the file opens as an ordinary document.
    f.dialogs.filesToOpen = {imagePath, f.writeFile("plain.bin", Bytes(600, 1))};
    f.controller().openDocumentsWithPanel();
    const bool settled = test::waitFor([&] { return !redirected.isEmpty() && f.controller().documents().size() == 1; });
    // The hooks are shared by the whole program and refer to local variables of this test. They
    // are cleared before the assertion, which could leave the function early.
    hooks.opensAsDiskImage = nullptr;
    hooks.openDiskImage = nullptr;
    ASSERT_TRUE(settled);
    EXPECT_EQ(redirected, imagePath);
    EXPECT_EQ(f.controller().documents()[0]->model().size(), 600);
    // The one error is still the folder's from the first half; neither of the two files has added
    // another.
    EXPECT_EQ(f.dialogs.errors.size(), 1u);
    EXPECT_GT(probedSize, 0u);
}

TEST(OpenRedirect, BundleFolderOpensItsMainExecutable) {
    AppFixture f;
    QDir(f.dir.path()).mkpath("Tool.app/Contents/MacOS");
    const QString executable = f.writeFile("Tool.app/Contents/MacOS/tool", Bytes{0xCF, 0xFA, 0xED, 0xFE});
    QString opened;
    auto& hooks = OpenRedirects::shared();
    // Keeps the hook that was set before and puts it back ahead of the assertion, since this one
    // refers to a local variable.
    auto previous = std::exchange(hooks.openExecutable, [&](const QString& path) { opened = path; });
    f.dialogs.filesToOpen = {f.dir.filePath("Tool.app")};
    f.controller().openDocumentsWithPanel();
    const bool settled = test::waitFor([&] { return !opened.isEmpty(); });
    hooks.openExecutable = previous;
    ASSERT_TRUE(settled);
    // Compared in canonical form, because the path found inside the folder may be spelled
    // differently, for example when the temporary directory is reached through a symbolic link.
    EXPECT_EQ(QFileInfo(opened).canonicalFilePath(), QFileInfo(executable).canonicalFilePath());
    EXPECT_TRUE(f.dialogs.errors.empty());
}

TEST(Screenshot, WindowWithARealFileIsSavedForPeopleToLookAt) {
    AppFixture f;
    // Set before the file is opened, so that the window does not come up maximized and the size
    // given below applies.
    f.settings->setBool("maximizeWindowOnLaunch", false);
    // The test program's own file is sure to exist and is far longer than the range selected
    // below, 0x40 to 0x5F, which is 32 bytes.
    GeneralDocument* d = f.open(QCoreApplication::applicationFilePath());
    ASSERT_NE(d, nullptr);
    DocumentWindow* w = d->window();
    w->resize(1100, 640);
    w->settings().select(0x40, 0x5F, SelectionPane::hex);
    w->settings().caret.set(CaretPosition{0x5F, CaretSide::after});
    // Lets the new size and the selection take effect before the picture is taken.
    QApplication::processEvents();
    const QImage shot = w->grab().toImage();
    // Goes to the current directory and not to the fixture's, so that the picture is still there
    // after the test. The next run from the same place overwrites it.
    const QString file = QDir::current().filePath("gui_app_window.png");
    ASSERT_TRUE(shot.save(file));
    std::cout << "screenshot: " << file.toStdString() << "\n";
    // The picture is measured in device pixels and the window in logical ones: at a ratio of 2, a
    // window of 1100 by 640 gives 2200 by 1280.
    EXPECT_EQ(shot.size(), w->size() * shot.devicePixelRatio());
}

} // namespace
} // namespace kx
