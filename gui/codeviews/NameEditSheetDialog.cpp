/*
 * Builds the dialog for editing one name and routes its buttons to the callbacks of the sheet it
 * holds. Typing writes into sheet_.name, which is also what onApply receives, and each edit
 * decides again whether the apply button is enabled. Apply and remove only run their callbacks and
 * do not close the dialog themselves, while cancel ends in reject().
 */
#include "codeviews/NameEditSheetDialog.h"

#include "platform/UiText.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kx {

namespace {
constexpr int nameSheetWidth = 420;
} // namespace

NameEditSheetDialog::NameEditSheetDialog(NameEditSheet sheet, QWidget* parent)
    : QDialog(parent), sheet_(std::move(sheet)) {
    setWindowTitle(QString::fromStdString(sheet_.title()));
    setFixedWidth(nameSheetWidth);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(12);
    column->setContentsMargins(16, 16, 16, 16);

    auto* title = new QLabel(windowTitle(), this);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    column->addWidget(title);

    field_ = new QLineEdit(QString::fromStdString(sheet_.name), this);
    field_->setPlaceholderText(uiText("name_sheet_placeholder"));
    field_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    column->addWidget(field_);

    auto* hint = new QLabel(uiText("name_sheet_hint"), this);
    hint->setEnabled(false);
    hint->setWordWrap(true);
    column->addWidget(hint);

    auto* buttons = new QHBoxLayout;
    // Without a custom name the button is not built, so removeButton() answers null and callers
    // must check it.
    if (sheet_.hasCustomName) {
        remove_ = new QPushButton(uiText("name_sheet_remove"), this);
        // Push buttons in a QDialog are auto-default, so a focused one would take Return away from
        // the apply button.
        remove_->setAutoDefault(false);
        connect(remove_, &QPushButton::clicked, this, [this] {
            if (sheet_.onRemove) sheet_.onRemove();
        });
        buttons->addWidget(remove_);
    }
    buttons->addStretch();
    auto* cancel = new QPushButton(uiText("action_cancel"), this);
    cancel->setAutoDefault(false);
    apply_ = new QPushButton(uiText("name_sheet_apply"), this);
    apply_->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(apply_);
    column->addLayout(buttons);

    const auto refresh = [this] { apply_->setEnabled(sheet_.canApply()); };
    // textEdited reports only the user's typing; a setText() on field() leaves sheet_.name and the
    // apply button as they were.
    connect(field_, &QLineEdit::textEdited, this, [this, refresh](const QString& text) {
        sheet_.name = text.toStdString();
        refresh();
    });
    connect(apply_, &QPushButton::clicked, this, [this] {
        if (sheet_.onApply) sheet_.onApply(sheet_.name);
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    refresh();
    field_->setFocus();
}

// Escape and the cancel button both arrive here, the latter through virtual dispatch. onCancel
// runs first, while the dialog is still open.
void NameEditSheetDialog::reject() {
    if (sheet_.onCancel) sheet_.onCancel();
    QDialog::reject();
}

} // namespace kx
