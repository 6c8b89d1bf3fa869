#include "codeviews/CodeDisassemblyPane.h"

#include "propertygrid/PropertyGridView.h"

#include <QVBoxLayout>

namespace kx {

CodeDisassemblyPane::CodeDisassemblyPane(SettingsStore& settings, QWidget* parent)
    : QWidget(parent), grid_(new PropertyGridView(settings, this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(grid_);
    // An instruction is never cut: a narrow listing scrolls sideways.
    grid_->setScrollsValuesHorizontally(true);
}

void CodeDisassemblyPane::setView(const CodeDisassemblyView& view) {
    current_ = view;
    PropertyGridView::Content content;
    content.contentID = view.contentID();
    // Rows are built only when the grid will take them.
    if (grid_->roots().empty() || content.contentID != lastContentID_) content.nodes = view.listingNodes();
    lastContentID_ = content.contentID;
    content.markerTag = view.markerTag();
    content.onSelectNode = [this](const PropertyNodePtr& node) {
        if (node) current_.selectNode(*node);
    };
    grid_->setContent(content);
}

} // namespace kx
