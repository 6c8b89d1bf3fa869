#pragma once

#include "app/FocusedActions.h"
#include "document/HexViewSettings.h"
#include "foundation/Observable.h"

#include <QMainWindow>

#include <memory>
#include <vector>

class QAction;
class QProgressBar;

namespace kx {

class GeneralDocument;
class HexContentView;
class NativeContextMenuCatcher;

// The window of an ordinary file: the hex view over the document's bytes with
// its own view settings, a lock toggle, and the Copy, Paste and display
// records that the menus read while it is active.
class DocumentWindow final : public QMainWindow, public FocusedActionsSource {
    Q_OBJECT
public:
    explicit DocumentWindow(GeneralDocument& document);
    ~DocumentWindow() override;

    GeneralDocument& document() { return document_; }
    HexContentView& hexView() { return *hexView_; }
    HexViewSettings& settings() { return *settings_; }
    QAction& lockAction() { return *lockAction_; }

    // Applies an edit of the hex view to the document.
    void applyEdit(std::int64_t start, std::int64_t end, const Bytes& bytes);
    void copy();
    void paste();
    bool canCopy() const;
    bool canPaste() const;

    std::optional<HexEditorActions> focusedHexEditorActions() override;
    std::optional<HexDisplayActions> focusedHexDisplayActions() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateTitle();
    void updateLockAction();
    void bytesChanged();
    void makeSaveProgressBar();

    GeneralDocument& document_;
    std::shared_ptr<HexViewSettings> settings_;
    HexContentView* hexView_ = nullptr;
    QAction* lockAction_ = nullptr;
    NativeContextMenuCatcher* contextMenu_ = nullptr;
    std::vector<Subscription> subscriptions_;
    QProgressBar* saveProgress_ = nullptr;
    bool closing_ = false;
    bool waitingForSave_ = false;
};

} // namespace kx
