/*
 * Shows the search field with its buttons and progress, and turns keys and clicks into searches.
 * Everything it displays comes from a shared HexSearchState: the widgets write the query and
 * direction there, and subscriptions call refresh() when a value changes. The search itself is the
 * callback given to the constructor, which receives just a direction and is expected to find the
 * query in that state. Closing and cancelling are likewise requests to the state, so the bar never
 * hides itself.
 */
#include "filewindow/HexSearchBar.h"

#include "platform/ThemeIcons.h"
#include "platform/UiText.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QToolButton>

namespace kx {
namespace {

// The symbol may be missing from the icon theme, so callers add a text of their own where the
// button must stay readable.
QToolButton* borderless(const char* symbol, const char* helpKey, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(symbolIcon(QString::fromLatin1(symbol)));
    button->setToolTip(uiText(helpKey));
    return button;
}

QFrame* shortDivider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::VLine);
    line->setFixedHeight(16);
    return line;
}

} // namespace

// The search callback is invoked without a test, so it must not be empty. The state is held by
// reference and has to outlive the bar.
HexSearchBar::HexSearchBar(HexSearchState& state, Search search, QWidget* parent)
    : QWidget(parent), state_(state), search_(std::move(search)) {
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(8);
    query_ = new QLineEdit(this);
    query_->setMinimumWidth(160);
    // Filled before textChanged is connected, so showing an existing query does not write it back
    // or drop its results.
    query_->setText(QString::fromStdString(state_.query.get()));
    // The filter sees key presses before the line edit does, which lets eventFilter() take Return
    // and Escape for the bar.
    query_->installEventFilter(this);
    connect(query_, &QLineEdit::textChanged, this, [this](const QString& t) { state_.query.set(t.toStdString()); });
    row->addWidget(query_, 1);
    searchButton_ = borderless("magnifyingglass", "search_bar_search_help", this);
    searchButton_->setText(uiText("search_bar_search_help"));
    connect(searchButton_, &QToolButton::clicked, this, [this] { search_(state_.direction.get()); });
    row->addWidget(searchButton_);
    direction_ = borderless("arrow.down", "search_bar_direction_help", this);
    connect(direction_, &QToolButton::clicked, this, [this] {
        state_.direction.set(state_.direction.get() == HexSearchDirection::forward ? HexSearchDirection::backward
                                                                                  : HexSearchDirection::forward);
    });
    row->addWidget(direction_);
    spinner_ = new QProgressBar(this);
    // An empty range makes Qt draw a busy indicator, as the bar has no progress figure to show.
    spinner_->setRange(0, 0);
    spinner_->setMaximumSize(60, 12);
    spinner_->setTextVisible(false);
    row->addWidget(spinner_);
    message_ = new QLabel(this);
    message_->setForegroundRole(QPalette::PlaceholderText);
    QFont caption = message_->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    message_->setFont(caption);
    row->addWidget(message_);
    // The divider and the cancel button share one parent, so refresh() hides both with a single
    // call.
    cancelGroup_ = new QWidget(this);
    auto* cancelRow = new QHBoxLayout(cancelGroup_);
    cancelRow->setContentsMargins(0, 0, 0, 0);
    cancelRow->addWidget(shortDivider(cancelGroup_));
    cancel_ = borderless("xmark.circle", "search_bar_cancel_scan_help", cancelGroup_);
    cancel_->setText(QStringLiteral("■"));
    connect(cancel_, &QToolButton::clicked, this, [this] { state_.cancelSearch(); });
    cancelRow->addWidget(cancel_);
    row->addWidget(cancelGroup_);
    row->addWidget(shortDivider(this));
    close_ = borderless("xmark.circle.fill", "search_bar_close_help", this);
    close_->setText(QStringLiteral("✕"));
    connect(close_, &QToolButton::clicked, this, [this] { state_.close(); });
    row->addWidget(close_);

    // The parameter is generic because the observables below carry different types; the value is
    // ignored and refresh() reads the state afresh.
    auto onChange = [this](const auto&) { refresh(); };
    subscriptions_.push_back(state_.query.subscribe([this](const std::string& q) {
        // While the user types, the field already equals the query and is left alone, as setText()
        // would move the cursor to the end. The text is replaced just when the query was changed
        // elsewhere.
        if (query_->text().toStdString() != q) query_->setText(QString::fromStdString(q));
        // An edited query drops the last result and its message.
        state_.resetResults();
        // Called outright because the reset may change none of the observed flags, while the
        // message still depends on whether the query is empty.
        refresh();
    }));
    subscriptions_.push_back(state_.mode.subscribe(onChange));
    subscriptions_.push_back(state_.direction.subscribe(onChange));
    subscriptions_.push_back(state_.isSearching.subscribe(onChange));
    subscriptions_.push_back(state_.invalidQuery.subscribe(onChange));
    subscriptions_.push_back(state_.lastSearchFoundNothing.subscribe(onChange));
    subscriptions_.push_back(state_.lastSearchReadFailed.subscribe(onChange));
    // The field takes the keyboard at once: keys typed right after Find,
    // still queued behind it, must reach the query and not the bytes.
    subscriptions_.push_back(state_.focusRequestID.subscribe([this](std::int64_t) {
        query_->setFocus(Qt::ShortcutFocusReason);
    }));
    refresh();
}

const char* HexSearchBar::placeholderKey(HexSearchMode mode) {
    return mode == HexSearchMode::text ? "search_bar_text_placeholder" : "search_bar_number_placeholder";
}

// The order of the tests is the priority: an empty query or a running search silences everything,
// then an invalid query, a failed read and a search without matches follow. If several flags are
// set, the first one tested wins.
QString HexSearchBar::statusMessage() const {
    if (state_.query.get().empty() || state_.isSearching.get()) return {};
    // Only a number query or a text the encoding cannot write is invalid;
    // each says what the field takes.
    if (state_.invalidQuery.get())
        return uiText(state_.mode.get() == HexSearchMode::text ? "search_bar_invalid_text_query" : "search_bar_invalid_query");
    // A search that stopped at a failed read says so rather than "no match".
    if (state_.lastSearchReadFailed.get()) return uiText("hex_search_read_failed");
    if (state_.lastSearchFoundNothing.get()) return uiText("search_bar_no_matches");
    return {};
}

void HexSearchBar::refresh() {
    query_->setPlaceholderText(uiText(placeholderKey(state_.mode.get())));
    const bool backward = state_.direction.get() == HexSearchDirection::backward;
    direction_->setIcon(symbolIcon(QString::fromLatin1(backward ? "arrow.up" : "arrow.down")));
    direction_->setText(backward ? QStringLiteral("↑") : QStringLiteral("↓"));
    // The object name repeats the arrow's symbol name, so the direction shown can be read from the
    // button even when the icon cannot.
    direction_->setObjectName(QString::fromLatin1(backward ? "arrow.up" : "arrow.down"));
    const bool searching = state_.isSearching.get();
    spinner_->setVisible(searching);
    cancelGroup_->setVisible(searching);
    message_->setText(statusMessage());
}

// Returning true consumes the key, so the line edit and its own Return handling never see it.
// Other keys go on to the field as usual.
bool HexSearchBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == query_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            HexSearchDirection direction = state_.direction.get();
            // Shift reverses this one search and leaves the stored direction alone: with forward
            // set, Shift+Return searches backward and the arrow still points down.
            if (key->modifiers() & Qt::ShiftModifier)
                direction = direction == HexSearchDirection::forward ? HexSearchDirection::backward : HexSearchDirection::forward;
            search_(direction);
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            state_.close();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace kx
