/*
 * Shows a hex dump beside a text rendering of the selected struct definition, laid over the
 * document's bytes at the caret. Changes to the model revision, the settings or the store arrive
 * through subscriptions and end in refresh(), which recomputes header, body and pin highlights
 * from current state instead of patching them. While the widget is hidden, refresh() only records
 * that it is stale, and setVisible() catches up. Edits and clipboard actions leave through the
 * callbacks given at construction.
 */
#include "filewindow/StructureView.h"

#include "filewindow/ByteSource.h"
#include "filewindow/StructRenderer.h"
#include "filewindow/StructDefinitionStore.h"
#include "foundation/Localizer.h"
#include "hexview/HexContentView.h"
#include "hexview/HexFont.h"
#include "platform/NativeContextMenu.h"
#include "platform/UiText.h"

#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace kx {
namespace {

QColor toQColor(const RGBAColor& c) { return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha)); }

// The first match wins when names repeat. The result points into the vector passed in, so use it
// at once and do not keep it across a change to that vector.
const StructDefinition* findDefinition(const std::vector<StructDefinition>& definitions, const std::string& name) {
    const auto it = std::find_if(definitions.begin(), definitions.end(), [&](const auto& d) { return d.name == name; });
    return it == definitions.end() ? nullptr : &*it;
}

} // namespace

StructureView::StructureView(GeneralDocumentModel& model, std::shared_ptr<HexViewSettings> settings,
                             std::shared_ptr<StructDefinitionStore> store, Actions actions, QWidget* parent)
    : QSplitter(Qt::Horizontal, parent), model_(model), settings_(std::move(settings)), store_(std::move(store)),
      actions_(std::move(actions)) {
    setChildrenCollapsible(false);
    hex_ = new HexContentView(this);
    hex_->setSettings(settings_);
    hex_->setAllowsResize(true);
    // The callbacks in Actions are optional. Calling an empty std::function throws, so each is
    // tested first, and an edit without a handler is dropped.
    hex_->setOnEdit([this](std::int64_t start, std::int64_t end, Bytes bytes) {
        if (actions_.onEdit) actions_.onEdit(start, end, std::move(bytes));
    });
    hex_->setData(model_.snapshot());
    hex_->setMinimumWidth(320);
    addWidget(hex_);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setMinimumWidth(260);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* pane = new QWidget(scroll);
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(8);
    header_ = new QLabel(pane);
    header_->setObjectName(QStringLiteral("structureHeader"));
    QFont headline = header_->font();
    headline.setBold(true);
    header_->setFont(headline);
    column->addWidget(header_);
    auto* divider = new QFrame(pane);
    divider->setFrameShape(QFrame::HLine);
    headerDivider_ = divider;
    column->addWidget(divider);
    text_ = new QPlainTextEdit(pane);
    text_->setObjectName(QStringLiteral("structureText"));
    text_->setReadOnly(true);
    text_->setFrameShape(QFrame::NoFrame);
    text_->setFont(hexFont());
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    column->addWidget(text_, 1);
    scroll->setWidget(pane);
    addWidget(scroll);
    setStretchFactor(0, 1);
    setStretchFactor(1, 1);

    // The entries are built inside the callback, so each call reads the selection, lock and
    // clipboard state afresh.
    menu_ = new NativeContextMenuCatcher(hex_->viewport(), [this] {
        std::vector<NativeContextMenuEntry> entries;
        entries.push_back({uiText("action_copy"), QStringLiteral("doc.on.doc"), settings_->selection.get().has_value(),
                           QKeySequence::Copy, [this] { if (actions_.copySelection) actions_.copySelection(); }});
        // Paste needs a canPaste callback that answers true and settings that are not locked;
        // without the callback the entry stays disabled.
        const bool canPaste = actions_.canPaste && actions_.canPaste() && !settings_->isLocked.get();
        entries.push_back({uiText("action_paste"), QStringLiteral("doc.on.clipboard"), canPaste, QKeySequence::Paste,
                           [this] { if (actions_.pasteFromPasteboard) actions_.pasteFromPasteboard(); }});
        return entries;
    });

    // Ignores the value it is handed, because refresh() reads the current state itself. That lets
    // one generic handler serve observables of different types.
    auto onChange = [this](const auto&) { refresh(); };
    // refresh() does not hand bytes to the hex view, so the new snapshot is set here, even while
    // hidden. Leaving it to refresh() would show old bytes once the view returns.
    subscriptions_.push_back(model_.revision.subscribe([this](std::uint64_t) {
        hex_->setData(model_.snapshot());
        refresh();
    }));
    subscriptions_.push_back(settings_->structureSelectedName.subscribe(onChange));
    subscriptions_.push_back(settings_->pinnedStructs.subscribe(onChange));
    subscriptions_.push_back(settings_->caret.subscribe(onChange));
    subscriptions_.push_back(settings_->endianness.subscribe(onChange));
    subscriptions_.push_back(settings_->textEncoding.subscribe(onChange));
    subscriptions_.push_back(store_->definitions.subscribe(onChange));
    refresh();
}

StructureView::~StructureView() = default;

// The clamp matters when the document shrinks below the caret: a caret at byte 500 in a 300-byte
// document anchors at 300, just past the last byte. Without a caret the struct starts at 0.
std::int64_t StructureView::anchorOffset() const {
    const auto& caret = settings_->caret.get();
    return caret ? std::clamp<std::int64_t>(caret->byte, 0, model_.size()) : 0;
}

// Null means either that no name is selected or that the selected name is not in the store;
// callers treat both alike.
const StructDefinition* StructureView::selectedDefinition() const {
    const auto& name = settings_->structureSelectedName.get();
    return name ? findDefinition(store_->definitions.get(), *name) : nullptr;
}

std::optional<QString> StructureView::headerText() const {
    const StructDefinition* definition = selectedDefinition();
    if (!definition) return std::nullopt;
    const ByteStoreSource source(model_.snapshot());
    const std::int64_t anchor = anchorOffset();
    const std::int64_t end = structEndOffset(definition->fields, store_->definitions.get(), source, anchor,
                                             settings_->endianness.get());
    // An end before the anchor counts as 0 bytes. With the anchor at 16 and the end at 40 the
    // header reports 24.
    const std::int64_t count = std::max(end, anchor) - anchor;
    return QString::fromStdString(localizedFormat(
        "struct_view_header_format", {definition->name, localizedFormat("byte_count_format", {count})}));
}

QString StructureView::structureText() const {
    const StructDefinition* definition = selectedDefinition();
    if (!definition) return uiText("struct_view_none_selected");
    const ByteStoreSource source(model_.snapshot());
    std::vector<std::string> lines;
    renderStructFields(definition->fields, store_->definitions.get(), source, anchorOffset(), settings_->endianness.get(),
                       settings_->textEncoding.get(), 0,
                       lines);
    std::string joined;
    // The newline goes before each line but the first, so the text has no trailing break and an
    // empty list gives an empty string.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) joined += '\n';
        joined += lines[i];
    }
    return QString::fromStdString(joined);
}

std::vector<PinnedHighlight> StructureView::pinnedHighlights() const {
    std::vector<PinnedHighlight> highlights;
    const ByteStoreSource source(model_.snapshot());
    const auto& definitions = store_->definitions.get();
    for (const PinnedStruct& pin : settings_->pinnedStructs.get()) {
        const StructDefinition* definition = findDefinition(definitions, pin.structName);
        // A pin refers to its struct by name. One whose definition is gone is skipped but stays in
        // the settings, so its colour returns if the definition does.
        if (!definition) continue;
        const std::int64_t end = structEndOffset(definition->fields, definitions, source, pin.offset, settings_->endianness.get());
        // A pin at 100 that also ends at 100 covers no bytes and gets no highlight.
        if (end > pin.offset) highlights.push_back({pin.offset, end, toQColor(pinnedStructColor(pin.colorIndex))});
    }
    return highlights;
}

// The base call must come first: it clears the hidden state that refresh() tests. In the other
// order refresh() would return early and the pane would stay out of date.
void StructureView::setVisible(bool visible) {
    QSplitter::setVisible(visible);
    if (visible && stale_) refresh();
}

void StructureView::refresh() {
    if (isHidden()) {
        stale_ = true;
        return;
    }
    stale_ = false;
    const auto header = headerText();
    header_->setVisible(header.has_value());
    headerDivider_->setVisible(header.has_value());
    if (header) header_->setText(*header);
    const QString body = structureText();
    // setPlainText() resets the cursor, selection and scroll position, so an unchanged body is
    // left alone.
    if (text_->toPlainText() != body) text_->setPlainText(body);
    hex_->setPinnedHighlights(pinnedHighlights());
}

} // namespace kx
