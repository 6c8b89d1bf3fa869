/*
 * Runs a go-to from a small tool window. Return in the field and the Go button both lead to
 * performGoTo(), which passes the text and the picked kind to the perform_ callback and reads
 * success from its answer. setNotFound() switches the hint line between its two states, and
 * editing the text brings the normal hint back. The owner fills the picker with setKinds() before
 * showKinds() can make it visible.
 */
#include "platform/GoToPanel.h"

#include "platform/UiText.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>

namespace kx {
namespace {

constexpr int panelWidth = 420;

} // namespace

// perform is called without a check for emptiness, so it must hold a callable.
GoToPanel::GoToPanel(Perform perform, QWidget* parent) : QDialog(parent, Qt::Tool), perform_(std::move(perform)) {
    setWindowTitle(uiText("goto_sheet_title"));
    setFixedWidth(panelWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    kinds_ = new QTabBar(this);
    kinds_->setDrawBase(false);
    // Picking a kind with the mouse leaves the keyboard focus in the field.
    kinds_->setFocusPolicy(Qt::NoFocus);
    kinds_->hide();
    column->addWidget(kinds_);
    field_ = new QLineEdit(this);
    field_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    field_->setPlaceholderText(uiText("goto_sheet_placeholder"));
    column->addWidget(field_);
    hint_ = new QLabel(this);
    QFont caption = hint_->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    hint_->setFont(caption);
    column->addWidget(hint_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* close = new QPushButton(uiText("goto_close"), this);
    go_ = new QPushButton(uiText("goto_sheet_go"), this);
    go_->setDefault(true);
    buttons->addWidget(close);
    buttons->addWidget(go_);
    column->addLayout(buttons);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    connect(go_, &QPushButton::clicked, this, &GoToPanel::performGoTo);
    // Return submits even blank text; the button waits for something typed.
    connect(field_, &QLineEdit::returnPressed, this, &GoToPanel::performGoTo);
    connect(field_, &QLineEdit::textChanged, this, [this](const QString& t) {
        setNotFound(false);
        go_->setEnabled(!t.trimmed().isEmpty());
    });
    // The field starts empty and has sent no textChanged yet, so the first state is set by hand.
    go_->setEnabled(false);
    setNotFound(false);
}

void GoToPanel::setKinds(const QStringList& titles, int picked) {
    while (kinds_->count() > 0) kinds_->removeTab(0);
    for (const QString& title : titles) kinds_->addTab(title);
    // The old tabs are gone by now, so picked is an index into the new titles.
    kinds_->setCurrentIndex(picked);
}

void GoToPanel::showKinds(bool shown, const QString& placeholder) {
    // A picker without tabs stays hidden even when shown is true.
    kinds_->setVisible(shown && kinds_->count() > 0);
    field_->setPlaceholderText(placeholder);
}

// Depends on the tabs alone, not on visibility: a hidden picker that has kinds still reports its
// current index.
int GoToPanel::kind() const { return kinds_->count() > 0 ? kinds_->currentIndex() : -1; }

void GoToPanel::setNotFound(bool notFound) {
    notFound_ = notFound;
    hint_->setText(uiText(notFound ? "goto_sheet_not_found" : "goto_sheet_hint"));
    QPalette colours = hint_->palette();
    colours.setColor(QPalette::WindowText, notFound ? QColor(Qt::red) : palette().color(QPalette::PlaceholderText));
    hint_->setPalette(colours);
}

void GoToPanel::performGoTo() {
    if (!perform_(field_->text(), kind())) {
        setNotFound(true);
        return;
    }
    field_->setFocus();
    // The selection waits for the next pass of the event loop, so the key press or click being
    // handled cannot undo it. As the context object, the field cancels the call if it is destroyed
    // first.
    QTimer::singleShot(0, field_, [field = field_] { field->selectAll(); });
}

} // namespace kx
