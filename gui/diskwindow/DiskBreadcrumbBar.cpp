/*
 * Draws the session's breadcrumb titles as a row of links that ends in a bold label. Changes of
 * the titles or of the display mode call rebuild, which compares the wanted state with drawn_ and
 * redraws only on a difference. Each entry carries its index as a property, by which titles and
 * clickEntry tell entries from the rest of the row. A click goes to the session alone; the row
 * follows when the session's change calls rebuild.
 */
#include "diskwindow/DiskBreadcrumbBar.h"

#include "session/DiskSession.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace kx {
namespace {

constexpr const char* kEntryProperty = "historyIndex";

} // namespace

DiskBreadcrumbBar::DiskBreadcrumbBar(DiskSession& session, QWidget* parent)
    : QScrollArea(parent), session_(session), row_(new QWidget), layout_(new QHBoxLayout(row_)) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    layout_->setContentsMargins(10, 6, 10, 6);
    layout_->setSpacing(4);
    // row_ already has its layout here, as QScrollArea requires, and the scroll area takes
    // ownership of it.
    setWidget(row_);
    // The assignment replaces the whole list, so the display-mode subscription has to be added
    // after it.
    subscriptions_ = session_.watchBreadcrumbTitles([this] { rebuild(); });
    subscriptions_.push_back(session_.hexSettings.displayMode.subscribe([this](const auto&) { rebuild(); }));
    rebuild();
}

DiskBreadcrumbBar::~DiskBreadcrumbBar() = default;

void DiskBreadcrumbBar::rebuild() {
    const auto current = session_.currentIndex.get();
    Drawn state;
    // At history index 0 there is nothing to go back to, so the bar is hidden. Titles are fetched
    // only when it shows, so a title change while it is hidden compares equal and redraws nothing.
    state.shown = session_.hexSettings.displayMode.get() == DisplayMode::structure && current >= 1;
    if (state.shown) state.titles = session_.breadcrumbTitles();
    if (drawn_ == state) return;
    drawn_ = state;
    // A link may be the sender of the change that rebuilds the row.
    while (QLayoutItem* item = layout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Deletion waits for the event loop, so the old widget is hidden now to keep it from
            // showing among the new ones.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    setVisible(state.shown);
    if (!state.shown) return;
    // Signed, so that an empty list gives -1 and the loop below does not run.
    const auto last = static_cast<std::int64_t>(state.titles.size()) - 1;
    // Titles "A", "B" and "C" become A › B › C: links with index 0 and 1, then a label with index
    // 2.
    for (std::int64_t i = 0; i <= last; ++i) {
        if (i > 0) {
            auto* chevron = new QLabel(QStringLiteral("›"), row_);
            chevron->setForegroundRole(QPalette::PlaceholderText);
            layout_->addWidget(chevron);
        }
        const QString title = QString::fromStdString(state.titles[static_cast<std::size_t>(i)]);
        if (i == last) {
            auto* label = new QLabel(title, row_);
            QFont bold = label->font();
            bold.setWeight(QFont::DemiBold);
            label->setFont(bold);
            label->setProperty(kEntryProperty, static_cast<qlonglong>(i));
            layout_->addWidget(label);
            continue;
        }
        auto* link = new QPushButton(title, row_);
        link->setFlat(true);
        link->setCursor(Qt::PointingHandCursor);
        link->setStyleSheet(QStringLiteral("QPushButton { color: palette(link); border: none; padding: 0; }"
                                           "QPushButton:hover { text-decoration: underline; }"));
        link->setProperty(kEntryProperty, static_cast<qlonglong>(i));
        // The position in the titles doubles as the history index to select, so the titles must
        // begin with history entry 0 and skip none.
        connect(link, &QPushButton::clicked, this, [this, i] { session_.selectHistoryEntry(i); });
        layout_->addWidget(link);
    }
    layout_->addStretch(1);
    // A child added to a shown row stays hidden until the next event-loop
    // turn, and hidden widgets count for nothing in the row's size hint.
    for (int i = 0; i < layout_->count(); ++i) {
        if (QWidget* widget = layout_->itemAt(i)->widget()) widget->show();
    }
    setFixedHeight(row_->sizeHint().height());
}

QStringList DiskBreadcrumbBar::titles() const {
    QStringList texts;
    for (int i = 0; i < layout_->count(); ++i) {
        QWidget* widget = layout_->itemAt(i)->widget();
        // Chevrons lack the index property and the stretch has no widget, so both are passed over.
        if (!widget || !widget->property(kEntryProperty).isValid()) continue;
        if (auto* label = qobject_cast<QLabel*>(widget)) texts << label->text();
        if (auto* button = qobject_cast<QPushButton*>(widget)) texts << button->text();
    }
    return texts;
}

// Only links are buttons, so the index of the last, bold entry gives false, just like an index
// that is not in the row.
bool DiskBreadcrumbBar::clickEntry(int index) {
    for (int i = 0; i < layout_->count(); ++i) {
        auto* button = qobject_cast<QPushButton*>(layout_->itemAt(i)->widget());
        if (button && button->property(kEntryProperty).toLongLong() == index) {
            button->click();
            return true;
        }
    }
    return false;
}

} // namespace kx
