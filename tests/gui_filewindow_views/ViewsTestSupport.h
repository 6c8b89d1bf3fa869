#pragma once

#include "app/GeneralDocumentModel.h"
#include "document/HexSearchState.h"
#include "document/MemoryPasteboard.h"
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
    static QApplication* instance = [] {
        installHexFontMeasurer();
        return new QApplication(argc, argv);
    }();
    return *instance;
}

// The window's document as the file window's models see it.
class DocumentAdapter final : public FileWindowDocument {
public:
    explicit DocumentAdapter(GeneralDocumentModel& model) : model_(model) {}
    std::int64_t byteCount() const override { return model_.size(); }
    std::shared_ptr<const ByteSource> bytes() const override {
        return std::make_shared<ByteStoreSource>(model_.snapshot());
    }
    void replaceBytes(std::int64_t lower, std::int64_t upper, ByteView bytes) override {
        model_.replace(lower, upper, bytes);
    }
    void markEdited() override {}

private:
    GeneralDocumentModel& model_;
};

// A file window's models over bytes in memory, with work run by the test.
struct WindowModels {
    WindowModels()
        : adapter(document), store(std::make_shared<StructDefinitionStore>(folder / "Structures.json")),
          search(executor), model(adapter, pasteboard, store, search, executor) {
        app();
    }
    void setBytes(Bytes bytes) { document.setStore(std::make_shared<ByteStore>(std::move(bytes))); }

    TemporaryFolder folder;
    GeneralDocumentModel document;
    DocumentAdapter adapter;
    MemoryPasteboard pasteboard;
    ManualExecutor executor;
    std::shared_ptr<StructDefinitionStore> store;
    HexSearchState search;
    FileWindowModel model;
};

inline void sendMouse(QWidget* target, QEvent::Type type, QPointF point) {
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
