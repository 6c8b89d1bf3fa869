/*
 * Builds a small dialog with a name field, Cancel and Create, and reports the outcome through one
 * completion callback. Create and Return lead to confirm, which hands over the trimmed name;
 * Cancel and Escape lead to reject, which hands over nothing. Both take the callback out of
 * completion_ before calling it, so it runs at most once.
 */
#include "fsviews/ISONamePromptSheet.h"

#include "foundation/Localizer.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kx {

namespace {
constexpr int kNamePromptWidth = 320;
bool isBlank(QChar c) { return c == u' ' || c == u'\t'; }
} // namespace

QString ISONamePromptSheet::trimmedName(const QString& name) {
    qsizetype start = 0;
    qsizetype end = name.size();
    while (start < end && isBlank(name[start])) ++start;
    while (end > start && isBlank(name[end - 1])) --end;
    return name.mid(start, end - start);
}

ISONamePromptSheet::ISONamePromptSheet(const QString& title, const QString& proposedName, Completion completion,
                                       QWidget* parent)
    : QDialog(parent), completion_(std::move(completion)) {
    setFixedWidth(kNamePromptWidth);
    setWindowTitle(title);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(12);
    auto* heading = new QLabel(title);
    QFont headline = heading->font();
    headline.setBold(true);
    heading->setFont(headline);
    stack->addWidget(heading);

    field_ = new QLineEdit(proposedName);
    field_->setPlaceholderText(QString::fromStdString(localized("iso_name_prompt_field_label")));
    stack->addWidget(field_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    cancel_ = new QPushButton(QString::fromStdString(localized("action_cancel")));
    confirm_ = new QPushButton(QString::fromStdString(localized("action_create")));
    confirm_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(confirm_);
    stack->addLayout(buttons);

    // Called once by hand as well, because the proposed name was set before the connection and
    // sends no textChanged. A name of blanks only keeps Create disabled.
    auto updateEnabled = [this] { confirm_->setEnabled(!trimmedName(field_->text()).isEmpty()); };
    updateEnabled();
    connect(field_, &QLineEdit::textChanged, this, updateEnabled);
    connect(field_, &QLineEdit::returnPressed, this, &ISONamePromptSheet::confirm);
    connect(confirm_, &QPushButton::clicked, this, &ISONamePromptSheet::confirm);
    connect(cancel_, &QPushButton::clicked, this, &ISONamePromptSheet::reject);
}

void ISONamePromptSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    field_->setFocus();
}

void ISONamePromptSheet::confirm() {
    const QString name = trimmedName(field_->text());
    // Return in the field gets here even while the button is disabled, so the empty name is
    // refused again.
    if (name.isEmpty()) return;
    // Return can reach this slot twice, from the field and from the default button; the second
    // call finds completion_ empty.
    if (auto done = std::exchange(completion_, nullptr)) done(name);
}

void ISONamePromptSheet::reject() {
    // After a confirm the callback is gone, so a later reject just closes the dialog.
    if (auto done = std::exchange(completion_, nullptr)) done(std::nullopt);
    QDialog::reject();
}

} // namespace kx
