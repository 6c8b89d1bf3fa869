#pragma once

#include "document/GeneralDocumentModel.h"
#include "hexlayout/HexViewSettings.h"
#include "foundation/Observable.h"

#include <QSplitter>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QPlainTextEdit;

namespace kx {

class StructDefinitionStore;
struct StructDefinition;
class HexContentView;
class NativeContextMenuCatcher;
struct PinnedHighlight;

// Structure mode: the hex dump beside the selected definition applied at the
// caret, as indented lines. Pinned structures colour the bytes they cover.
// Everything is computed again from the bytes, settings and store whenever
// one of them changes while the view shows, and when it shows again.
class StructureView final : public QSplitter {
    Q_OBJECT
public:
    struct Actions {
        std::function<void(std::int64_t, std::int64_t, Bytes)> onEdit;
        std::function<void()> copySelection;
        std::function<void()> pasteFromPasteboard;
        std::function<bool()> canPaste;
    };

    StructureView(GeneralDocumentModel& model, std::shared_ptr<HexViewSettings> settings,
                  std::shared_ptr<StructDefinitionStore> store, Actions actions, QWidget* parent = nullptr);
    ~StructureView() override;

    HexContentView& hexView() const { return *hex_; }
    // Nothing when no definition is selected.
    std::optional<QString> headerText() const;
    QString structureText() const;
    std::vector<PinnedHighlight> pinnedHighlights() const;
    std::int64_t anchorOffset() const;
    const StructDefinition* selectedDefinition() const;

    // Waits while the view is hidden (another mode shows); the caret moves often.
    void refresh();
    void setVisible(bool visible) override;

private:
    GeneralDocumentModel& model_;
    std::shared_ptr<HexViewSettings> settings_;
    std::shared_ptr<StructDefinitionStore> store_;
    Actions actions_;
    HexContentView* hex_ = nullptr;
    QLabel* header_ = nullptr;
    QWidget* headerDivider_ = nullptr;
    QPlainTextEdit* text_ = nullptr;
    NativeContextMenuCatcher* menu_ = nullptr;
    std::vector<Subscription> subscriptions_;
    bool stale_ = false;
};

} // namespace kx
