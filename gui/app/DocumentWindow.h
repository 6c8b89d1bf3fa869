#pragma once

#include "app/FocusedActions.h"
#include "hexlayout/HexViewSettings.h"
#include "foundation/Observable.h"

#include <QMainWindow>
#include <QPointer>

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

class QAction;
class QProgressBar;

namespace kx {

class FileWindowContent;
class GeneralDocument;
class GoToPanel;
class HexContentView;
struct FileWindowModeViews;

// The window of an ordinary file: the file window's content over the
// document's bytes, and the Copy, Paste, Find, go-to and display records that
// the menus read while it is active.
class DocumentWindow final : public QMainWindow, public FocusedActionsSource {
    Q_OBJECT
public:
    explicit DocumentWindow(GeneralDocument& document);
    ~DocumentWindow() override;

    GeneralDocument& document() { return document_; }
    FileWindowContent& content() { return *content_; }
    HexContentView& hexView();
    HexViewSettings& settings();
    QAction& lockAction() { return *lockAction_; }
    GoToPanel* goToPanel() const;

    void copy();
    void paste();
    bool canCopy() const;
    bool canPaste() const;
    // Copies the selected bytes and removes them; beeps when the bytes are
    // locked or nothing is selected.
    void cut();
    void selectAll();
    // Searches again with the search bar's query; opens the bar without one.
    void findAgain(HexSearchDirection direction);
    void showGoToPanel();

    std::optional<HexEditorActions> focusedHexEditorActions() override;
    std::optional<HexDisplayActions> focusedHexDisplayActions() override;
    std::optional<HexSearchActions> focusedHexSearchActions() override;
    std::optional<FileEditActions> focusedFileEditActions() override;
    std::optional<std::function<void()>> focusedGoTo() override;

    // The views of the bitmap and diff modes, made by their factories; set
    // once before windows are made.
    static FileWindowModeViews& modeViews();
    // Where the structure definitions are kept (a test points it elsewhere).
    static std::function<std::filesystem::path()>& structureFile();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateTitle();
    void makeSaveProgressBar();

    GeneralDocument& document_;
    FileWindowContent* content_ = nullptr;
    QAction* lockAction_ = nullptr;
    QPointer<GoToPanel> goTo_;
    std::vector<Subscription> subscriptions_;
    QProgressBar* saveProgress_ = nullptr;
    bool closing_ = false;
    bool waitingForSave_ = false;
};

} // namespace kx
