#pragma once

#include "disk/SecretText.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace kx {

// Asks for the administrator password that reading a disk needs. The typed
// text leaves the field only as a SecretText (which wipes itself) and the
// field is emptied on Open and on Cancel alike; nothing here keeps it.
class AdminPasswordPrompt final : public QWidget {
    Q_OBJECT
public:
    // The password, or nothing for Cancel.
    using Completion = std::function<void(std::optional<SecretText>)>;

    AdminPasswordPrompt(const QString& deviceName, Completion completion, QWidget* parent = nullptr);

    // Details shown under the question (the disk a saved reference found).
    void setDetails(const QString& details);
    void focusField();
    // Open and Return: nothing while the field is empty.
    void submit();
    void cancel();

    QLineEdit* field() const { return field_; }
    QPushButton* openButton() const { return open_; }
    QPushButton* cancelButton() const { return cancel_; }
    QLabel* bodyLabel() const { return body_; }

private:
    void clearField();

    Completion completion_;
    QLabel* body_;
    QLabel* details_;
    QLineEdit* field_;
    QPushButton* cancel_;
    QPushButton* open_;
};

} // namespace kx
