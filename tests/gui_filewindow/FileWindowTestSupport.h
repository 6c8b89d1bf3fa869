/*
 * Builds a complete file window content over bytes in memory, so GUI tests can drive real widgets
 * without opening a file. A ContentFixture wires the window hooks to its own counters and lists; a
 * test acts on the content or its settings, then reads the outcome there. Work that finishes
 * through the event loop is awaited with waitFor, which keeps that loop turning.
 */
#pragma once

#include "document/GeneralDocumentModel.h"
#include "pasteboard/MemoryPasteboard.h"
#include "filewindow/FileWindowContent.h"
#include "filewindow/StructDefinitionStore.h"
#include "hexview/HexFont.h"
#include "platform/QtExecutor.h"

#include "TestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace kx::test {

// QApplication holds on to argc and argv, so they are static and outlive this call. The instance
// is created on first use and shared by later callers.
inline QApplication& app() {
    static int argc = 1;
    static char name[] = "test_gui_filewindow";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = [] {
        installHexFontMeasurer();
        return new QApplication(argc, argv);
    }();
    return *instance;
}

// The condition is evaluated again after the loop, so one that turns true in the last pass still
// counts. It runs at least twice and should have no side effects.
inline bool waitFor(const std::function<bool()>& condition, int ms = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return condition();
}

// Values wrap at 256, so the byte at index 257 is 1.
inline Bytes counting(std::size_t n) {
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i);
    return bytes;
}

// A file window's content over bytes in memory, with hooks that record what
// the content asked of its window.
struct ContentFixture {
    explicit ContentFixture(Bytes bytes = counting(256), bool withModeViews = false) {
        app();
        document.setStore(std::make_shared<ByteStore>(std::move(bytes)));
        store = std::make_shared<StructDefinitionStore>(folder / "Structures.json");
        FileWindowHooks hooks;
        // The hooks capture this, so the fixture must stay where it was built. path,
        // comparisonFile and confirmAnswer are read at call time, so a test may change them
        // between actions.
        hooks.markEdited = [this] { ++editMarks; };
        hooks.openFiles = [this] { ++openPanels; };
        hooks.documentPath = [this] { return path; };
        hooks.beep = [this] { ++beeps; };
        hooks.reopenAsDiskImage = [this](const DiskImageReopen& r) { reopens.push_back(r); };
        hooks.chooseComparisonFile = [this] { return comparisonFile; };
        hooks.confirmDestructive = [this](const QString& title, const QString&) {
            confirmTitles << title;
            return confirmAnswer;
        };
        if (withModeViews) {
            hooks.modeViews.makeBitmapView = [](FileWindowModel&, GeneralDocumentModel&, Executor&, QWidget* parent) {
                auto* view = new QLabel(QStringLiteral("bitmap view"), parent);
                view->setObjectName(QStringLiteral("bitmapView"));
                return view;
            };
            hooks.modeViews.makeDiffView = [](FileWindowModel&, GeneralDocumentModel&, DiffModel&, QWidget* parent) {
                auto* view = new QLabel(QStringLiteral("diff view"), parent);
                view->setObjectName(QStringLiteral("diffView"));
                return view;
            };
        }
        content = std::make_unique<FileWindowContent>(document, pasteboard, QtExecutor::shared(), store, std::move(hooks));
        content->resize(1000, 640);
        content->show();
    }
    ~ContentFixture() {
        // The content goes first because it was built on the document, pasteboard and hooks here.
        // Deletions put off with deleteLater are then delivered by hand, while those members still
        // exist.
        content.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    HexViewSettings& settings() { return content->settings(); }
    Bytes bytes() const { return document.read(0, document.size()); }

    // Writes the content as a PNG next to the test program, for a look.
    void screenshot(const char* name) {
        QCoreApplication::processEvents();
        const QString file = QString::fromLatin1(name) + QStringLiteral(".png");
        // A failed assertion leaves this helper but not the calling test.
        ASSERT_TRUE(content->grab().save(file)) << name;
    }

    TemporaryFolder folder;
    GeneralDocumentModel document;
    MemoryPasteboard pasteboard;
    std::shared_ptr<StructDefinitionStore> store;
    QString path;
    int editMarks = 0;
    int openPanels = 0;
    int beeps = 0;
    std::vector<DiskImageReopen> reopens;
    std::optional<std::filesystem::path> comparisonFile;
    bool confirmAnswer = true;
    QStringList confirmTitles;
    std::unique_ptr<FileWindowContent> content;
};

} // namespace kx::test
