#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <optional>

class QLineEdit;
class QPushButton;

namespace kx {

// Asks for the name of a new entry. Hands back the name trimmed of spaces
// and tabs, never empty, or nothing on cancel; the presenter closes it.
class ISONamePromptSheet final : public QDialog {
    Q_OBJECT
public:
    using Completion = std::function<void(std::optional<QString>)>;
    ISONamePromptSheet(const QString& title, const QString& proposedName, Completion completion,
                       QWidget* parent = nullptr);

    // Spaces and tabs off both ends; line breaks and inner white space stay.
    static QString trimmedName(const QString& name);

    QLineEdit* field() const { return field_; }
    QPushButton* confirmButton() const { return confirm_; }
    QPushButton* cancelButton() const { return cancel_; }

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;

private:
    void confirm();

    Completion completion_;
    QLineEdit* field_;
    QPushButton* cancel_;
    QPushButton* confirm_;
};

} // namespace kx
