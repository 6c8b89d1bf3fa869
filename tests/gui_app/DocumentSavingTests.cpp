/*
 * Runs the save path of a real document window against files in a temporary folder. Each test
 * opens a file, inserts 0xEE at the front through openEdited, then starts a save and joins it with
 * waitForSave. save() and saveAs() tell whether a save was started; waitForSave tells whether it
 * succeeded. The results are compared in three places: the bytes on disk, the bytes in the
 * document, and the questions or errors the fixture's dialogs recorded.
 */
#include "AppTestSupport.h"

#include <QProgressBar>
#include <QStatusBar>

#include <cstdio>
#include <unistd.h>

namespace kx {
namespace {

using test::AppFixture;

// Leaves the document one byte longer than its file: the hex digits "ee" typed at offset 0 become
// the single byte 0xEE. The window is unlocked first, since a locked one takes no edits. Returns
// null when the file could not be opened, so callers assert on the result before using it.
GeneralDocument* openEdited(AppFixture& f, const QString& path) {
    GeneralDocument* d = f.open(path);
    if (!d) return nullptr;
    if (d->window()->settings().isLocked.get()) d->window()->lockAction().trigger();
    d->window()->settings().caret.set(CaretPosition{0, CaretSide::before});
    d->window()->hexView().insertText("ee");
    return d;
}

// The save runs in the background: the window shows its progress, refuses
// edits until it ends, and then holds the saved file as its original.
TEST(DocumentSaving, SavesInTheBackgroundWithProgressAndNoEditsMeanwhile) {
    AppFixture f;
    const QString path = f.writeFile("big.bin", Bytes(std::size_t{4} << 20, 0x11));
    GeneralDocument* d = openEdited(f, path);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(d->save());
    EXPECT_TRUE(d->isSaving());
    EXPECT_TRUE(d->window()->statusBar()->isVisibleTo(d->window()));
    EXPECT_FALSE(d->validate(DocumentAction::save));
    EXPECT_FALSE(d->validate(DocumentAction::revert));
    d->window()->hexView().insertText("ff");
    // 4 MiB plus the 0xEE from openEdited; the "ff" typed during the save has added nothing.
    EXPECT_EQ(d->model().size(), (std::int64_t{4} << 20) + 1) << "typing waits for the save";

    ASSERT_TRUE(d->waitForSave());
    EXPECT_FALSE(d->isSaving());
    EXPECT_FALSE(d->window()->statusBar()->isVisibleTo(d->window()));
    EXPECT_FALSE(d->isEdited());
    Bytes expected(std::size_t{4} << 20, 0x11);
    expected.insert(expected.begin(), 0xEE);
    EXPECT_EQ(AppFixture::readFile(path), expected);
    // A single piece means the inserted byte is no longer kept apart from the bytes around it.
    EXPECT_EQ(d->model().snapshot().pieceCount(), 1u) << "the saved file is the new original";
    EXPECT_EQ(test::documentBytes(d), expected);
}

TEST(DocumentSaving, AFailedSaveSaysWhyAndKeepsTheEdits) {
    AppFixture f;
    const QString path = f.writeFile("a.bin", Bytes{1, 2, 3});
    GeneralDocument* d = openEdited(f, path);
    ASSERT_NE(d, nullptr);
    // The folder does not exist, so the save starts but cannot write its file. That is why
    // saveAs() is true and waitForSave() is false.
    f.dialogs.savePath = f.dir.filePath("missing-folder/a.bin");
    ASSERT_TRUE(d->saveAs());
    EXPECT_FALSE(d->waitForSave());
    ASSERT_EQ(f.dialogs.errors.size(), 1);
    EXPECT_TRUE(f.dialogs.errors[0].contains("a.bin"));
    EXPECT_TRUE(d->isEdited());
    // The document stays attached to its old path; a failed Save As must not move it to the new
    // one.
    EXPECT_EQ(d->path(), path);
    EXPECT_EQ(test::documentBytes(d), (Bytes{0xEE, 1, 2, 3}));
    EXPECT_EQ(AppFixture::readFile(path), (Bytes{1, 2, 3}));
}

TEST(DocumentSaving, AFileChangedOrDeletedBehindTheDocumentIsReportedBeforeSaving) {
    struct Case {
        const char* name;
        bool deleted;
        bool saveAnyway;
    };
    const Case cases[] = {{"replaced, kept", false, false},
                          {"replaced, saved anyway", false, true},
                          {"deleted, kept", true, false},
                          {"deleted, saved again", true, true}};
    for (const Case& c : cases) {
        // A fresh fixture for each case, so the question counters below start from zero.
        AppFixture f;
        const QString path = f.writeFile("c.bin", Bytes{1, 2, 3});
        GeneralDocument* d = openEdited(f, path);
        ASSERT_NE(d, nullptr);
        if (c.deleted) {
            ASSERT_TRUE(QFile::remove(path));
        } else {
            // Another program saves its own bytes over the file (by rename, as
            // most do; the document keeps reading the file it opened).
            const QString replacement = f.writeFile("c-new.bin", Bytes{4, 5, 6, 7});
            ASSERT_EQ(std::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(path).constData()), 0);
        }
        // One answer serves both questions, the one about a changed file and the one about a
        // deleted file.
        f.dialogs.saveOverChangedAnswer = c.saveAnyway;
        EXPECT_EQ(d->save(), c.saveAnyway) << c.name;
        // The result is not checked: when the user declines, no save was started and there is
        // nothing to wait for.
        d->waitForSave();
        EXPECT_EQ(f.dialogs.changedOnDiskQuestions, c.deleted ? 0 : 1) << c.name;
        EXPECT_EQ(f.dialogs.deletedOnDiskQuestions, c.deleted ? 1 : 0) << c.name;
        if (c.saveAnyway)
            EXPECT_EQ(AppFixture::readFile(path), (Bytes{0xEE, 1, 2, 3})) << c.name;
        else if (c.deleted)
            EXPECT_FALSE(QFile::exists(path)) << c.name;
        else
            EXPECT_EQ(AppFixture::readFile(path), (Bytes{4, 5, 6, 7})) << c.name;
        EXPECT_EQ(d->isEdited(), !c.saveAnyway) << c.name;
        if (c.saveAnyway) {
            // Once saved, the file on disk is the document's again.
            d->window()->hexView().insertText("dd");
            ASSERT_TRUE(d->save());
            ASSERT_TRUE(d->waitForSave());
            // Still the one question from the first save. A second would mean the document went on
            // comparing the path with the file it had opened earlier.
            EXPECT_EQ(f.dialogs.changedOnDiskQuestions + f.dialogs.deletedOnDiskQuestions, 1) << c.name;
        }
    }
}

// Closing while a save runs waits for it; the saved document closes without
// asking.
TEST(DocumentSaving, ClosingWaitsForARunningSave) {
    AppFixture f;
    const QString path = f.writeFile("w.bin", Bytes(std::size_t{2} << 20, 0x22));
    GeneralDocument* d = openEdited(f, path);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(d->save());
    EXPECT_TRUE(d->window()->close());
    // The document was edited when the save began, so closing without waiting for the save to end
    // would have asked whether to save.
    EXPECT_EQ(f.dialogs.saveQuestions, 0);
    EXPECT_TRUE(f.controller().documents().empty());
    EXPECT_EQ(AppFixture::readFile(path).front(), 0xEE);
}

// Both names refer to one file. Saving by renaming a new file over the path would detach it from
// the other name, which would keep 1, 2, 3; reading the edit back through the other name shows the
// link survived.
TEST(DocumentSaving, HardLinkedFilesKeepTheirOtherNames) {
    AppFixture f;
    const QString path = f.writeFile("h.bin", Bytes{1, 2, 3});
    const QString other = f.dir.filePath("h-other.bin");
    ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(other).constData()), 0);
    GeneralDocument* d = openEdited(f, path);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(d->save());
    ASSERT_TRUE(d->waitForSave());
    EXPECT_EQ(AppFixture::readFile(other), (Bytes{0xEE, 1, 2, 3}));
}

} // namespace
} // namespace kx
