#pragma once

#include "codeviews/CodePatchSheet.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QScrollArea;
class QWidget;
class QHBoxLayout;

namespace kx {

// The sheet in which the user types the instruction that replaces another.
// Every edit assembles anew; Return or the Stage button hands the chosen
// encoding to the sheet's onStage, Escape cancels.
class CodePatchSheetDialog : public QDialog {
    Q_OBJECT
public:
    CodePatchSheetDialog(CodePatchSheet sheet, QWidget* parent = nullptr);

    const CodePatchSheet& sheet() const { return sheet_; }
    QLineEdit* field() const { return field_; }
    QListWidget* encodings() const { return encodings_; }
    QPushButton* stageButton() const { return stage_; }
    QLabel* statusLabel() const { return status_; }
    QWidget* completionRow() const { return completionRow_; }
    QLabel* hintLabel() const { return hints_; }

    // Escape and the cancel button.
    void reject() override;

private:
    void refresh();
    void refreshHints();

    CodePatchSheet sheet_;
    QLineEdit* field_;
    QScrollArea* completionArea_;
    QWidget* completionRow_;
    QHBoxLayout* completionLayout_;
    QLabel* hints_;
    QLabel* encodingsCaption_;
    QListWidget* encodings_;
    QLabel* error_;
    QLabel* status_;
    QPushButton* stage_;
};

} // namespace kx
