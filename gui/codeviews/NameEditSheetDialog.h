#pragma once

#include "codeviews/NameEditSheet.h"

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace kx {

// The sheet that names a code address: apply, remove (only for a name the
// user gave) or cancel, each through the sheet's callbacks.
class NameEditSheetDialog : public QDialog {
    Q_OBJECT
public:
    NameEditSheetDialog(NameEditSheet sheet, QWidget* parent = nullptr);

    QLineEdit* field() const { return field_; }
    QPushButton* applyButton() const { return apply_; }
    QPushButton* removeButton() const { return remove_; }
    void reject() override;

private:
    NameEditSheet sheet_;
    QLineEdit* field_;
    QPushButton* apply_;
    QPushButton* remove_ = nullptr;
};

} // namespace kx
