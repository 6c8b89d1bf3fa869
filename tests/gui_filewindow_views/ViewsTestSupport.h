/*
 * Puts a file window's models over a document that lives in memory, and feeds widgets left-button
 * mouse events without a real pointer. Building a WindowModels also brings up the shared
 * application; setBytes then fills the document, and the test decides when queued work runs.
 */
#pragma once

#include "document/GeneralDocumentModel.h"
#include "document/HexSearchState.h"
#include "pasteboard/MemoryPasteboard.h"
#include "filewindow/DocumentModelAdapter.h"
#include "filewindow/FileWindowModel.h"
#include "foundation/ManualExecutor.h"
#include "hexview/HexFont.h"

#include "TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QWidget>

#include <filesystem>
#include <memory>

namespace kx::test {

inline QApplication& app() {
    static int argc = 1;
    static char name[] = "test_gui_filewindow_views";
    static char* argv[] = {name, nullptr};
    // Qt keeps references to argc and argv, so they are static like the application, which is
    // created on the first call and never deleted.
    static QApplication* instance = [] {
        installHexFontMeasurer();
        return new QApplication(argc, argv);
    }();
    return *instance;
}

// A file window's models over bytes in memory, with work run by the test.
struct WindowModels {
    WindowModels()
        : adapter(document, {}, {}), store(std::make_shared<StructDefinitionStore>(folder / "Structures.json")),
          search(executor), model(adapter, pasteboard, store, search, executor) {
        app();
    }
    void setBytes(Bytes bytes) { document.setStore(std::make_shared<ByteStore>(std::move(bytes))); }

    // Declaration order is construction order: the store's path needs the folder, and the model
    // takes the members above it, so it comes last and is destroyed first.
    TemporaryFolder folder;
    GeneralDocumentModel document;
    DocumentModelAdapter adapter;
    MemoryPasteboard pasteboard;
    ManualExecutor executor;
    std::shared_ptr<StructDefinitionStore> store;
    HexSearchState search;
    FileWindowModel model;
};

inline void sendMouse(QWidget* target, QEvent::Type type, QPointF point) {
    // Qt reports the buttons held after the event, so a release carries none.
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, point, target->mapToGlobal(point), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// Screenshots land beside the test program, to be looked at.
inline QString artefactPath(const QString& name) {
    QDir().mkpath(QStringLiteral("gui_filewindow_views_artefacts"));
    return QStringLiteral("gui_filewindow_views_artefacts/") + name;
}

} // namespace kx::test
