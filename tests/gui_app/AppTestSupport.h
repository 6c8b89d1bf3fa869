/*
 * Runs the application inside a test: AppFixture starts it on settings held in memory, with
 * dialogs answered from a script and files in a temporary folder. A test sets the answers in
 * dialogs, drives the program through controller() or the windows, and then reads the counters and
 * messages the dialogs kept. Since the program works through the Qt event loop, waitFor keeps
 * events moving until a condition holds. The settings belong to the fixture and not to the
 * program, so quit() followed by start() acts as a restart that finds what the first run saved.
 */
#pragma once

#include "GuiTestApplication.h"
#include "app/AppDelegate.h"
#include "app/AppMenus.h"
#include "app/DocumentController.h"
#include "app/DocumentMenuBridge.h"
#include "app/DocumentWindow.h"
#include "app/GeneralDocument.h"
#include "app/KestrelixApp.h"
#include "hexview/HexContentView.h"
#include "hexview/HexFont.h"
#include "platform/ClipboardPasteboard.h"
#include "platform/Dialogs.h"
#include "foundation/SettingsStore.h"
#include "platform/QtExecutor.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace kx::test {

inline QApplication& app() { return guiTestApplication(); }

// Handles events in slices of up to 10 ms until the condition holds or the time is up. The
// condition is called many times, and once more for the result, so it must not change what it
// tests. If it holds at the start, no events are handled at all.
inline bool waitFor(const std::function<bool()>& condition, int ms = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return condition();
}

// Answers the document layer's questions as a test script says, and keeps
// what it was asked.
struct ScriptedDialogs final : Dialogs {
    QStringList filesToOpen;
    std::optional<QString> fileToOpen;
    QStringList singleFileMessages;
    QStringList singleFileFolders;
    std::optional<QString> savePath;
    // A test that sets no answer has the question cancelled.
    SaveChangesAnswer saveAnswer = SaveChangesAnswer::cancel;
    bool revertAnswer = true;
    // Answers both the question about a file changed on disk and the one about a deleted file.
    // Separate counters tell which was asked.
    bool saveOverChangedAnswer = false;
    int saveQuestions = 0;
    int revertQuestions = 0;
    int changedOnDiskQuestions = 0;
    int deletedOnDiskQuestions = 0;
    QStringList errors;

    QStringList chooseFilesToOpen(QWidget*) override { return filesToOpen; }
    std::optional<QString> chooseFileToOpen(QWidget*, const QString& message, const QString& folder) override {
        singleFileMessages << message;
        singleFileFolders << folder;
        return fileToOpen;
    }
    std::optional<QString> chooseSavePath(QWidget*, const QString&) override { return savePath; }
    SaveChangesAnswer askSaveChanges(QWidget*, const QString&) override {
        ++saveQuestions;
        return saveAnswer;
    }
    bool confirmRevert(QWidget*, const QString&) override {
        ++revertQuestions;
        return revertAnswer;
    }
    bool confirmSaveOverChangedFile(QWidget*, const QString&) override {
        ++changedOnDiskQuestions;
        return saveOverChangedAnswer;
    }
    bool confirmSaveDeletedFile(QWidget*, const QString&) override {
        ++deletedOnDiskQuestions;
        return saveOverChangedAnswer;
    }
    // Keeps only the message; the last text passed in is dropped.
    void presentError(QWidget*, const QString& message, const QString&) override { errors << message; }
};

struct AppFixture {
    AppFixture() {
        app();
        // The scripted dialogs go in before start(), so the program has them from its first
        // moment.
        Dialogs::install(&dialogs);
        settings = std::make_unique<MemorySettingsStore>();
        start();
    }
    ~AppFixture() {
        // The program ends while the dialogs are still installed. After that the global pointer is
        // cleared, because the object it names dies with the fixture.
        quit();
        Dialogs::install(nullptr);
    }

    // The program on the fixture's settings, as a start would make it; with
    // disk windows, over the given disk tools.
    void start(bool withDiskWindows = false, std::shared_ptr<DiskUtility> diskUtility = {},
               std::shared_ptr<DiskSourceFactory> diskSources = {}) {
        // The new program is built before the assignment destroys an old one, so a restart has to
        // call quit() first or two would exist at once.
        kestrelix = std::make_unique<KestrelixApp>(*settings, QtExecutor::shared(), pasteboard, withDiskWindows,
                                                   std::move(diskUtility), std::move(diskSources));
    }
    void quit() {
        // Makes a second call harmless, as when a test has quit and the destructor does so again.
        if (!kestrelix) return;
        // With no document marked as edited, closing has no changes to ask about.
        for (GeneralDocument* d : controller().documents()) d->setEdited(false);
        kestrelix.reset();
        QCoreApplication::processEvents();
        // processEvents() does not carry out deleteLater() requests, so they are sent here by
        // hand. Otherwise objects of the ended program could live on into the next start or test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Valid only between start() and quit(), as it goes through the program pointer.
    DocumentController& controller() { return kestrelix->controller(); }

    QString writeFile(const QString& name, const Bytes& bytes) {
        const QString path = dir.filePath(name);
        QFile file(path);
        // WriteOnly empties an existing file, so a second call with the same name replaces the
        // contents. The file is closed when the function returns, before the caller uses the path.
        file.open(QIODevice::WriteOnly);
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
        return path;
    }
    static Bytes readFile(const QString& path) {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        // A file that could not be opened gives empty Bytes, the same as an empty file.
        const QByteArray all = file.readAll();
        return Bytes(all.begin(), all.end());
    }

    GeneralDocument* open(const QString& path) {
        GeneralDocument* result = nullptr;
        bool done = false;
        controller().openDocument(path, true, [&](GeneralDocument* d, bool, std::optional<DocumentOpenError>) {
            result = d;
            done = true;
        });
        // Opening reports through a callback, so events must run until it comes. The result is
        // null if the callback passed no document or did not come within five seconds.
        waitFor([&] { return done; });
        return result;
    }

    // Makes the document's window the active one, as a click on it would.
    void activate(GeneralDocument* d) {
        QWidget* window = d->documentWindow();
        window->show();
        window->activateWindow();
        // activateWindow() is only a request to the window system. Setting the active window in Qt
        // directly lets the wait below succeed where no window manager answers.
        QApplication::setActiveWindow(window);
        waitFor([&] { return QApplication::activeWindow() == window; });
        // Brings the menus in line with the new active window before the test goes on.
        kestrelix->bridge().refresh();
    }

    QTemporaryDir dir;
    ScriptedDialogs dialogs;
    std::unique_ptr<MemorySettingsStore> settings;
    ClipboardPasteboard pasteboard;
    // Declared last and so destroyed first, before the settings and the pasteboard that the
    // program was given.
    std::unique_ptr<KestrelixApp> kestrelix;
};

inline Bytes documentBytes(GeneralDocument* d) { return d->model().read(0, d->model().size()); }

inline Bytes counting(std::size_t n) {
    Bytes b(n);
    // The values wrap at 256, so byte 255 is 255 and byte 256 is 0 again.
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i);
    return b;
}

} // namespace kx::test
