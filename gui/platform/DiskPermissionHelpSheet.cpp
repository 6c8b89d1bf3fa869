/*
 * Builds a fixed-width help sheet in its constructor: a title row, an introduction, a grid of
 * numbered steps and a close button. Two of the steps get an extra row from copyRow(), which shows
 * a text and puts it on the pasteboard when its button is pressed. After that the sheet only
 * reacts to clicks, and a copy button changes its own label and icon for a moment to confirm the
 * copy.
 */
#include "platform/DiskPermissionHelpSheet.h"

#include "pasteboard/Pasteboard.h"
#include "platform/ThemeIcons.h"
#include "platform/UiText.h"

#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace kx {
namespace {

constexpr int sheetWidth = 440;
// Each number from 1 to stepCount needs a text of its own, here fda_help_step1 to fda_help_step7.
// The copy rows are tied to steps 1 and 4 by number, so they must move along when a step is
// inserted before them.
constexpr int stepCount = 7;

} // namespace

// The pasteboard is kept by reference and used at each press, so it must outlive the sheet.
DiskPermissionHelpSheet::DiskPermissionHelpSheet(Pasteboard& pasteboard, std::function<void()> dismiss, QWidget* parent)
    : QDialog(parent), pasteboard_(pasteboard) {
    setFixedWidth(sheetWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    auto* title = new QLabel(uiText("fda_help_title"), this);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    titleSymbol_ = new QLabel(this);
    // The symbol is drawn as a square as high as the title's line of text, so it does not make the
    // row taller.
    const int side = title->fontMetrics().height();
    if (const QIcon shield = symbolIcon(QStringLiteral("lock.shield")); !shield.isNull())
        titleSymbol_->setPixmap(shield.pixmap(side, side));
    else
        titleSymbol_->hide();
    titleRow->addWidget(titleSymbol_);
    titleRow->addWidget(title);
    titleRow->addStretch(1);
    column->addLayout(titleRow);
    auto* intro = new QLabel(uiText("fda_help_intro"), this);
    intro->setWordWrap(true);
    intro->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(intro);
    auto* steps = new QGridLayout;
    steps->setHorizontalSpacing(10);
    steps->setVerticalSpacing(10);
    // The step number doubles as the grid row, which leaves row 0 empty.
    for (int step = 1; step <= stepCount; ++step) {
        auto* number = new QLabel(QString::number(step) + QLatin1Char('.'), this);
        number->setFixedWidth(16);
        number->setAlignment(Qt::AlignRight | Qt::AlignTop);
        number->setForegroundRole(QPalette::PlaceholderText);
        steps->addWidget(number, step, 0, Qt::AlignTop);
        auto* body = new QVBoxLayout;
        body->setSpacing(6);
        auto* label = new QLabel(uiText("fda_help_step" + std::to_string(step)), this);
        label->setWordWrap(true);
        body->addWidget(label);
        // copyRow() also fills in the member passed to it, which is what copyCommandButton() and
        // copyPathButton() return.
        if (step == 1) body->addWidget(copyRow(groupCommand, copyCommand_));
        if (step == 4) body->addWidget(copyRow(readerPath, copyPath_));
        steps->addLayout(body, step, 1);
    }
    column->addLayout(steps);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    close_ = new QPushButton(uiText("action_close"), this);
    close_->setDefault(true);
    // A dismiss callback replaces accept(), so it has to close the sheet itself; with an empty one
    // the dialog closes by accept().
    connect(close_, &QPushButton::clicked, this, [this, dismiss = std::move(dismiss)] {
        if (dismiss) dismiss();
        else accept();
    });
    bottom->addWidget(close_);
    column->addLayout(bottom);
}

// Returns a row owned by the sheet and hands its button back through the reference.
QWidget* DiskPermissionHelpSheet::copyRow(const char* copied, QPushButton*& button) {
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* box = new QLabel(QString::fromLatin1(copied), row);
    box->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    box->setContentsMargins(8, 4, 8, 4);
    box->setAutoFillBackground(true);
    box->setBackgroundRole(QPalette::Button);
    layout->addWidget(box);
    button = new QPushButton(symbolIcon(QStringLiteral("doc.on.doc")), uiText("fda_help_copy_path_button"), row);
    // Return stays with the close button.
    button->setAutoDefault(false);
    // The click handler keeps this pointer and the pointer copied, not the text behind it, so
    // copied must stay valid as long as the button. Both callers pass static constants.
    QPushButton* self = button;
    connect(button, &QPushButton::clicked, this, [this, self, copied] {
        // Clearing first matters because setString() adds to an entry this pasteboard wrote
        // earlier, which would leave older forms beside the new text.
        pasteboard_.clearContents();
        pasteboard_.setString(copied);
        self->setText(uiText("fda_help_copied_label"));
        self->setIcon(symbolIcon(QStringLiteral("checkmark")));
        // Each press resets on its own timer; a second press does not extend it.
        QTimer::singleShot(copiedConfirmationMs, self, [self] {
            // The button is also the timer's context object, so if the sheet is destroyed within
            // the 1500 ms, the reset is dropped and does not touch a dead button.
            self->setText(uiText("fda_help_copy_path_button"));
            self->setIcon(symbolIcon(QStringLiteral("doc.on.doc")));
        });
    });
    layout->addWidget(button);
    layout->addStretch(1);
    return row;
}

} // namespace kx
