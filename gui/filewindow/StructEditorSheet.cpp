/*
 * Builds a modal dialog around one plain-text editor and passes its whole text to the definition
 * store when Save is clicked. The store's exceptions decide the outcome: a normal return closes
 * the dialog as accepted, while a parse or file error is written into a red label that starts
 * hidden. Typing hides that label again, and Cancel rejects without touching the store.
 */
#include "filewindow/StructEditorSheet.h"

#include "filewindow/StructDefinitionStore.h"
#include "foundation/Localizer.h"
#include "hexview/HexFont.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kx {
namespace {

QString localizedText(std::string_view key) { return QString::fromStdString(localized(key)); }

} // namespace

StructEditorSheet::StructEditorSheet(std::shared_ptr<StructDefinitionStore> store, const QString& text, QWidget* parent)
    : QDialog(parent), store_(std::move(store)) {
    setWindowTitle(localizedText("struct_editor_title"));
    setModal(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    auto* title = new QLabel(localizedText("struct_editor_title"), this);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    column->addWidget(title);
    editor_ = new QPlainTextEdit(this);
    editor_->setFont(hexFont());
    editor_->setMinimumSize(480, 320);
    // The text goes in before textChanged is connected below, so filling the editor does not run
    // the handler that hides the error.
    editor_->setPlainText(text);
    column->addWidget(editor_, 1);
    error_ = new QLabel(this);
    error_->setObjectName(QStringLiteral("structEditorError"));
    QPalette red = error_->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    error_->setPalette(red);
    error_->hide();
    column->addWidget(error_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new QPushButton(localizedText("action_cancel"), this);
    save_ = new QPushButton(localizedText("action_save"), this);
    save_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(save_);
    column->addLayout(buttons);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_, &QPushButton::clicked, this, &StructEditorSheet::save);
    // Any edit hides the error of the last save.
    connect(editor_, &QPlainTextEdit::textChanged, this, [this] { error_->hide(); });
}

QString StructEditorSheet::text() const { return editor_->toPlainText(); }

// isVisible() is false while the dialog itself is off screen, so the label's own hidden flag
// decides here. Hiding the label keeps its old text, which is why a hidden one must answer with an
// empty string.
QString StructEditorSheet::errorText() const { return error_->isVisible() || !error_->isHidden() ? error_->text() : QString(); }

void StructEditorSheet::showError(const StructParseError& error) {
    error_->setText(QString::fromStdString(error.errorDescription()));
    error_->show();
}

void StructEditorSheet::save() {
    try {
        // accept() is reached only when addOrReplace() returns; a throw leaves the sheet open with
        // the typed text intact.
        store_->addOrReplace(text().toStdString());
        accept();
    } catch (const StructParseError& error) {
        showError(error);
    } catch (const StructStoreFileError& error) {
        // The store holds the new definitions already; only the file failed.
        showError(StructParseError(error.what(), 0));
    }
}

} // namespace kx
