/*
 * Lets the user replace one instruction by typing assembly and choosing among its encodings. The
 * state lives in sheet_: typing, taking a completion and clicking an encoding each change the
 * sheet first, and refresh then redraws the completions, hints, encodings, error, status and stage
 * button from it. The widgets therefore hold no decisions of their own, and a new handler must
 * follow the same order. Staging and cancelling are passed on to the sheet.
 */
#include "codeviews/CodePatchSheetDialog.h"

#include "foundation/Localizer.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kx {

namespace {

constexpr int sheetWidth = 560;
constexpr int encodingsMaxHeight = 150;

QString qs(const std::string& text) { return QString::fromStdString(text); }

// The scale applies to the system's fixed font: at 10 points, 0.85 gives 8.5 points.
QFont monospaced(qreal scale = 1.0) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(font.pointSizeF() * scale);
    return font;
}

} // namespace

// Builds the widgets from top to bottom and connects them last. The closing refresh touches nearly
// all the member widgets, so each must exist before it runs.
CodePatchSheetDialog::CodePatchSheetDialog(CodePatchSheet sheet, QWidget* parent)
    : QDialog(parent), sheet_(std::move(sheet)) {
    setWindowTitle(qs(localizedFormat("patch_sheet_title", {sheet_.addressText()})));
    setFixedWidth(sheetWidth);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(12);
    column->setContentsMargins(16, 16, 16, 16);

    auto* title = new QLabel(windowTitle(), this);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    column->addWidget(title);

    auto* original = new QHBoxLayout;
    original->setSpacing(8);
    auto* originalLabel = new QLabel(qs(localized("patch_sheet_original")), this);
    // Disabling a label draws it in the palette's muted colours; it takes no input here anyway.
    originalLabel->setEnabled(false);
    auto* originalBytes = new QLabel(qs(CodePatchSheet::bytesText(sheet_.instruction().bytes())), this);
    originalBytes->setFont(monospaced());
    auto* originalText = new QLabel(qs(sheet_.instruction().text()), this);
    originalText->setFont(monospaced());
    originalText->setEnabled(false);
    original->addWidget(originalLabel);
    original->addWidget(originalBytes);
    original->addWidget(originalText);
    original->addStretch();
    column->addLayout(original);

    field_ = new QLineEdit(qs(sheet_.text()), this);
    field_->setPlaceholderText(qs(localized("patch_sheet_field_placeholder")));
    field_->setFont(monospaced());
    column->addWidget(field_);

    completionArea_ = new QScrollArea(this);
    completionArea_->setFrameShape(QFrame::NoFrame);
    completionArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    completionArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    completionArea_->setWidgetResizable(true);
    completionRow_ = new QWidget(completionArea_);
    completionLayout_ = new QHBoxLayout(completionRow_);
    completionLayout_->setContentsMargins(0, 0, 0, 0);
    completionLayout_->setSpacing(6);
    completionArea_->setWidget(completionRow_);
    column->addWidget(completionArea_);

    hints_ = new QLabel(this);
    hints_->setFont(monospaced(0.85));
    hints_->setWordWrap(true);
    hints_->setEnabled(false);
    column->addWidget(hints_);

    auto* encodingsBox = new QVBoxLayout;
    encodingsBox->setSpacing(2);
    encodingsCaption_ = new QLabel(qs(localized("patch_sheet_encodings")), this);
    encodingsCaption_->setEnabled(false);
    encodings_ = new QListWidget(this);
    encodings_->setMaximumHeight(encodingsMaxHeight);
    encodings_->setFont(monospaced(0.95));
    encodingsBox->addWidget(encodingsCaption_);
    encodingsBox->addWidget(encodings_);
    column->addLayout(encodingsBox);

    error_ = new QLabel(this);
    error_->setStyleSheet(QStringLiteral("color: rgb(255, 59, 48);"));
    error_->setWordWrap(true);
    column->addWidget(error_);

    status_ = new QLabel(this);
    column->addWidget(status_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton(qs(localized("action_cancel")), this);
    stage_ = new QPushButton(qs(localized("patch_action_stage")), this);
    stage_->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(stage_);
    column->addLayout(buttons);

    // textEdited fires for the user's typing but not for setText, so writing a completion into the
    // field does not send the text to the sheet a second time.
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
        sheet_.setText(text.toStdString());
        refresh();
    });
    connect(stage_, &QPushButton::clicked, this, [this] { sheet_.stage(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(encodings_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        // The row equals the candidate's index because refresh adds the items in candidate order.
        // It is read before the refresh, which clears the list and deletes the clicked item.
        sheet_.select(std::size_t(encodings_->row(item)));
        refresh();
    });
    refresh();
    field_->setFocus();
}

// The cancel button and the Escape key both arrive here, as reject is virtual. The sheet is told
// before the dialog closes.
void CodePatchSheetDialog::reject() {
    sheet_.cancel();
    QDialog::reject();
}

void CodePatchSheetDialog::refreshHints() {
    // The trailing stretch is taken out as well; it has no widget, and deleting a null pointer
    // does nothing.
    while (QLayoutItem* item = completionLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const auto completions = sheet_.completions();
    for (const auto& completion : completions) {
        auto* button = new QPushButton(qs(completion), completionRow_);
        button->setFont(monospaced(0.85));
        // The completion is captured by value because the local list ends with this method while
        // the button lives on.
        connect(button, &QPushButton::clicked, this, [this, completion] {
            sheet_.takeCompletion(completion);
            // The text is read back from the sheet, which decides how the completion changes what
            // was typed.
            field_->setText(qs(sheet_.text()));
            refresh();
        });
        completionLayout_->addWidget(button);
    }
    completionLayout_->addStretch();
    completionArea_->setVisible(!completions.empty());
    const std::string hints = sheet_.syntaxHintText();
    hints_->setText(qs(hints));
    hints_->setVisible(!hints.empty());
}

// Rebuilds everything that depends on the sheet, so it must follow each change to it. It never
// writes to the input field, which leaves the cursor alone during typing.
void CodePatchSheetDialog::refresh() {
    refreshHints();
    encodings_->clear();
    const auto& candidates = sheet_.candidates();
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const auto& candidate = candidates[i];
        const bool fits = sheet_.fits(candidate);
        // The filled circle marks the sheet's selection, which is separate from the list widget's
        // own selection.
        const QString mark = i == sheet_.selection() ? QStringLiteral("\u25C9") : QStringLiteral("\u25CB");
        // Padding the bytes to 24 characters lines up the assembly text in the fixed font: 11
        // characters get 13 spaces, while a longer text is kept whole and pushes the rest to the
        // right.
        auto* item = new QListWidgetItem(
            mark + "  " + qs(CodePatchSheet::bytesText(candidate.bytes)).leftJustified(24) + "  " + qs(candidate.text) +
                "  " + qs(localizedFormat("patch_sheet_byte_count", {int(candidate.bytes.size())})),
            encodings_);
        // An encoding that does not fit stays in the list in red, so the user sees that it exists,
        // but the list cannot highlight it as selected.
        if (!fits) {
            item->setForeground(QColor(255, 59, 48, 160));
            item->setFlags(item->flags() & ~Qt::ItemIsSelectable);
        }
        if (i == sheet_.selection()) item->setBackground(palette().highlight().color().lighter(170));
    }
    // The list and the error label take turns: with at least one candidate the error is hidden,
    // and without one the caption and list are.
    const bool hasCandidates = !candidates.empty();
    encodingsCaption_->setVisible(hasCandidates);
    encodings_->setVisible(hasCandidates);
    error_->setVisible(!hasCandidates);
    error_->setText(sheet_.error() ? qs(sheet_.error()->message()) : QString());

    const auto status = sheet_.status();
    // A status of kind none leaves the label empty. A fit gets a check mark in green, and the
    // remaining kinds a warning sign in orange.
    status_->setText(status.kind == CodePatchSheet::Status::Kind::none
                         ? QString()
                         : (status.kind == CodePatchSheet::Status::Kind::fits ? QStringLiteral("\u2713 ")
                                                                               : QStringLiteral("\u26A0 ")) +
                               qs(status.text));
    status_->setStyleSheet(status.kind == CodePatchSheet::Status::Kind::fits ? QStringLiteral("color: rgb(40, 170, 70);")
                                                                             : QStringLiteral("color: rgb(255, 149, 0);"));
    // Staging needs a selected assembly; while the sheet returns null the button stays disabled.
    stage_->setEnabled(sheet_.selectedAssembly() != nullptr);
}

} // namespace kx
