/*
 * Builds a centred password sheet and reports the outcome through the completion callback. Open
 * and Return both lead to submit, which hands over the typed text as a SecretText; the Cancel
 * button leads to cancel, which hands over nothing. Both empty the field before the callback runs,
 * and emptying it turns Open off again through textChanged.
 */
#include "diskwindow/AdminPasswordPrompt.h"

#include "diskwindow/DiskWindowTexts.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kx {

AdminPasswordPrompt::AdminPasswordPrompt(const QString& deviceName, Completion completion, QWidget* parent)
    : QWidget(parent), completion_(std::move(completion)) {
    // A sheet 360 wide in the middle of whatever window holds it.
    auto* centre = new QGridLayout(this);
    centre->setContentsMargins(0, 0, 0, 0);
    auto* sheet = new QWidget(this);
    sheet->setFixedWidth(360);
    centre->addWidget(sheet, 0, 0, Qt::AlignCenter);
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    auto* title = new QLabel(uiText("elevation_needed"), this);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    layout->addWidget(title);
    body_ = new QLabel(uiFormat("elevation_prompt_body_format", {deviceName.toStdString()}), this);
    body_->setWordWrap(true);
    layout->addWidget(body_);
    details_ = new QLabel(this);
    details_->setWordWrap(true);
    details_->setForegroundRole(QPalette::PlaceholderText);
    // Hidden until setDetails brings some text, so the empty label takes neither room nor spacing
    // in the sheet.
    details_->hide();
    layout->addWidget(details_);
    field_ = new QLineEdit(this);
    field_->setEchoMode(QLineEdit::Password);
    field_->setPlaceholderText(uiText("password_field_label"));
    // No undo history of the typed text, no input-method caching.
    field_->setAttribute(Qt::WA_InputMethodEnabled, false);
    layout->addWidget(field_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new QPushButton(uiText("action_cancel"), this);
    open_ = new QPushButton(uiText("action_open"), this);
    open_->setDefault(true);
    // textChanged fires only on a change, so the state for the initially empty field has to be set
    // by hand.
    open_->setEnabled(false);
    buttons->addWidget(cancel_);
    buttons->addWidget(open_);
    layout->addLayout(buttons);
    connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) { open_->setEnabled(!text.isEmpty()); });
    connect(field_, &QLineEdit::returnPressed, this, [this] { submit(); });
    connect(open_, &QPushButton::clicked, this, [this] { submit(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { cancel(); });
}

void AdminPasswordPrompt::setDetails(const QString& details) {
    details_->setText(details);
    details_->setVisible(!details.isEmpty());
}

void AdminPasswordPrompt::focusField() { field_->setFocus(Qt::OtherFocusReason); }

void AdminPasswordPrompt::clearField() {
    // Overwrite the field's text before letting it go.
    field_->setText(QString(field_->text().size(), QLatin1Char(' ')));
    field_->clear();
}

void AdminPasswordPrompt::submit() {
    // Return gets here even while Open is disabled. The check also makes a repeated call do
    // nothing, since the first one emptied the field.
    if (field_->text().isEmpty()) return;
    QByteArray bytes = field_->text().toUtf8();
    SecretText password(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    // These UTF-8 bytes are one more plain copy of the password. They can be wiped only after the
    // SecretText has been built from them.
    wipeMemory(bytes.data(), static_cast<std::size_t>(bytes.size()));
    clearField();
    if (completion_) completion_(std::move(password));
}

// Unlike submit, this reports back for an empty field too; nullopt is how the receiver tells a
// cancel from a password.
void AdminPasswordPrompt::cancel() {
    clearField();
    if (completion_) completion_(std::nullopt);
}

} // namespace kx
