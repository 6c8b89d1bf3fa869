#pragma once

#include "document/GeneralDocumentModel.h"
#include "document/DiffModel.h"
#include "document/HexSearchState.h"
#include "filewindow/DocumentModelAdapter.h"
#include "filewindow/FileWindowHooks.h"
// moc cannot read the structure language's type list; it needs none of it.
#ifndef Q_MOC_RUN
#include "filewindow/FileWindowModel.h"
#endif
#include "foundation/Observable.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QStackedWidget;

namespace kx {

class DataInspectorView;
class Executor;
class FileWindowControlRow;
class HexContentView;
class HexSearchBar;
struct NativeContextMenuEntry;
class Pasteboard;
class StructDefinitionStore;
class StructEditorSheet;
class StructureView;

// The content of an ordinary file's window: the control row, the view of
// the display mode (or the empty-file placeholder) and the status line. It
// owns the window's view state and wires the views to the file window model.
class FileWindowContent final : public QWidget {
    Q_OBJECT
public:
    FileWindowContent(GeneralDocumentModel& document, Pasteboard& pasteboard, Executor& executor,
                      std::shared_ptr<StructDefinitionStore> store, FileWindowHooks hooks, QWidget* parent = nullptr);
    ~FileWindowContent() override;

    FileWindowModel& model() { return *model_; }
    HexViewSettings& settings() { return model_->settings; }
    const std::shared_ptr<HexViewSettings>& sharedSettings() const { return sharedSettings_; }
    HexSearchState& searchState() { return searchState_; }
    DiffModel& diffModel() { return diffModel_; }
    StructDefinitionStore& structureStore() { return *store_; }
    const FileWindowHooks& hooks() const { return hooks_; }
    GeneralDocumentModel& document() { return document_; }

    HexContentView& hexView() const { return *hexView_; }
    StructureView& structureView() const { return *structureView_; }
    DataInspectorView& inspector() const { return *inspector_; }
    HexSearchBar& searchBar() const { return *searchBar_; }
    FileWindowControlRow& controlRow() const { return *controlRow_; }
    // The widget of the mode shown, or the placeholder of an empty file.
    QWidget* currentModeWidget() const;
    bool showsEmptyPlaceholder() const;
    // The status line's texts, labels and values in order.
    QStringList statusTexts() const;
    StructEditorSheet* structEditor() const;

    // The display-mode binding: diff without a comparison first asks for the
    // file (on the next turn of the event loop) and keeps the mode when the
    // choice is cancelled.
    void chooseDisplayMode(DisplayMode mode);
    // Whether the mode has a view here (bitmap and diff come from factories).
    bool offersMode(DisplayMode mode) const;

    bool canCopy();
    bool canPaste();
    void copy();
    void paste();
    // The picture of the bitmap's rows between the guide lines, rendered in
    // the background, onto the clipboard.
    void copyBitmap();
    void toggleSearch();
    void runSearch(HexSearchDirection direction);
    // Moves the caret to an offset typed as decimal or 0x-prefixed hex;
    // false when the text is no offset of the bytes.
    bool goTo(const QString& text);

    // Structure controls.
    void chooseStructure(const QString& id);
    void togglePinnedStructure();
    void addStructure();
    void editStructure();
    void requestStructureDeletion();
    void reopenAsDiskImage(StructureListMacro macro);
    // The picker's current value: the chosen name, else the first definition.
    std::string structurePickerValue() const;
    static QString macroId(StructureListMacro macro);

private:
    void buildModeArea();
    QWidget* makePlaceholder(const char* titleKey, const char* symbol, QWidget* parent);
    void ensureModeView(DisplayMode mode);
    void bytesChanged();
    void refreshLayout();
    void refreshStatus();
    void refreshInspector();
    void refreshSearchHighlight();
    void applyEdit(std::int64_t start, std::int64_t end, Bytes bytes);
    void presentStructEditor();
    void confirmStructDeletion();
    std::vector<NativeContextMenuEntry> bitmapMenuEntries();

    GeneralDocumentModel& document_;
    Pasteboard& pasteboard_;
    Executor& executor_;
    std::shared_ptr<StructDefinitionStore> store_;
    FileWindowHooks hooks_;
    DocumentModelAdapter adapter_;
    HexSearchState searchState_;
    DiffModel diffModel_;
    std::unique_ptr<FileWindowModel> model_;
    std::shared_ptr<HexViewSettings> sharedSettings_;
    std::int64_t scrollGeneration_ = 0;

    FileWindowControlRow* controlRow_ = nullptr;
    QStackedWidget* outer_ = nullptr;
    QStackedWidget* modes_ = nullptr;
    HexContentView* hexView_ = nullptr;
    HexSearchBar* searchBar_ = nullptr;
    QWidget* searchDivider_ = nullptr;
    DataInspectorView* inspector_ = nullptr;
    QWidget* inspectorDivider_ = nullptr;
    StructureView* structureView_ = nullptr;
    QWidget* bitmapPage_ = nullptr;
    QWidget* bitmapView_ = nullptr;
    QWidget* diffPage_ = nullptr;
    QWidget* diffView_ = nullptr;
    QWidget* statusLine_ = nullptr;
    std::vector<QLabel*> statusLabels_;
    QPointer<StructEditorSheet> structEditor_;
    std::vector<Subscription> subscriptions_;
};

} // namespace kx
