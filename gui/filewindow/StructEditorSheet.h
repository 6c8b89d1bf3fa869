#pragma once


#include <QDialog>

#include <memory>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace kx {

class StructDefinitionStore;
class StructParseError;
// The sheet in which definitions are written. Save hands the whole text to
// the store and closes on success; a parse error (or a failed write, shown on
// line 0) keeps it open with the error line until the text is edited.
class StructEditorSheet final : public QDialog {
    Q_OBJECT
public:
    StructEditorSheet(std::shared_ptr<StructDefinitionStore> store, const QString& text, QWidget* parent = nullptr);

    QString text() const;
    // The error line shown; empty when there is none.
    QString errorText() const;
    QPlainTextEdit* editor() const { return editor_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* cancelButton() const { return cancel_; }

    void save();

private:
    void showError(const StructParseError& error);

    std::shared_ptr<StructDefinitionStore> store_;
    QPlainTextEdit* editor_ = nullptr;
    QLabel* error_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

} // namespace kx
