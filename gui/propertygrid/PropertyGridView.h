#pragma once

#include "propertygrid/PropertyGridRevealRequest.h"
#include "propertygrid/PropertyNode.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kx {

class ColumnSplitterHandle;
class FlatOutlineView;
class PropertyGridDelegate;
class PropertyGridModel;
class SettingsStore;

// The property grid: an outline of PropertyNode rows with titles on the left,
// values on the right and a draggable splitter between them. Screens call
// setContent on every render; the outline reloads only when the content key
// changes, so expansion, selection and scrolling survive renders that change
// nothing.
class PropertyGridView : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* labelColumnWidthKey = "PropertyGridLabelColumnWidth";
    static constexpr int labelColumnMinimumWidth = 150;
    static constexpr int labelColumnMaximumWidth = 900;
    static constexpr int labelColumnDefaultWidth = 320;

    struct Content {
        std::vector<PropertyNodePtr> nodes;
        // The screen's key of what it shows; equal keys keep the rows shown.
        std::string contentID;
        std::optional<PropertyGridRevealRequest> revealRequest;
        // Without it no row can be selected by the user.
        std::function<void(const PropertyNodePtr&)> onSelectNode;
        std::optional<uint64_t> markerTag;
    };

    explicit PropertyGridView(SettingsStore& settings, QWidget* parent = nullptr);
    ~PropertyGridView() override;

    void setContent(const Content& content);

    // The title column width a grid starts with, from the stored setting.
    static int initialLabelColumnWidth(const SettingsStore& settings);
    // The deepest, narrowest row whose byte range holds the offset, as a path from its root.
    static std::optional<std::vector<PropertyNode*>> findRevealPath(const std::vector<PropertyNodePtr>& roots,
                                                                    uint64_t offset);
    // Widest displayed value or width sample among rows with buttons; 0 without such rows.
    static int measureButtonValueWidth(const std::vector<PropertyNodePtr>& roots);

    // A row of a title alone, drawn across both columns.
    static bool spansRow(const PropertyNode& node);

    int labelColumnWidth() const;
    const std::vector<PropertyNodePtr>& roots() const;
    // The value column as wide as its widest value, with a horizontal scroll
    // bar where the grid is narrower (a code listing), instead of eliding.
    void setScrollsValuesHorizontally(bool scrolls);

    FlatOutlineView* outlineView() const { return outline_; }
    PropertyGridModel* model() const { return model_; }
    PropertyGridDelegate* delegate() const { return delegate_; }
    ColumnSplitterHandle* splitter() const { return splitter_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyContent(const Content& content);
    void expandStartExpanded();
    void refreshCurrentPosition(std::optional<uint64_t> markerTag);
    void reveal(uint64_t offset);
    void setLabelColumnWidth(int width);
    void placeSplitter();
    void fitValueColumn();
    void selectionChanged();

    SettingsStore& settings_;
    PropertyGridModel* model_;
    FlatOutlineView* outline_;
    PropertyGridDelegate* delegate_;
    ColumnSplitterHandle* splitter_;
    std::optional<std::string> lastContentID_;
    std::optional<int64_t> lastRevealRequestID_;
    bool isRevealSelecting_ = false;
    std::function<void(const PropertyNodePtr&)> onSelectNode_;
    int dragStartWidth_ = 0;
    bool scrollsValues_ = false;
    int widestValue_ = 0;
};

} // namespace kx
