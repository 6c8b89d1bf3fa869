#pragma once

#include <QDialog>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace kx {

// The small go-to tool window: a field, a hint line that turns into a red
// "not found" line when the go-to fails, and Close and Go buttons. A
// successful go-to keeps the panel open with the text selected, so the next
// typing replaces it.
class GoToPanel final : public QDialog {
    Q_OBJECT
public:
    using Perform = std::function<bool(const QString& text)>;

    GoToPanel(Perform perform, QWidget* parent = nullptr);

    QLineEdit* field() const { return field_; }
    QPushButton* goButton() const { return go_; }
    bool showsNotFound() const { return notFound_; }
    void performGoTo();

private:
    void setNotFound(bool notFound);

    Perform perform_;
    QLineEdit* field_ = nullptr;
    QLabel* hint_ = nullptr;
    QPushButton* go_ = nullptr;
    bool notFound_ = false;
};

} // namespace kx
