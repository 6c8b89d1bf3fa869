#pragma once

#include <QDialog>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QTabBar;

namespace kx {

// The small go-to tool window: an optional picker of what the text means, a
// field, a hint line that turns into a red "not found" line when the go-to
// fails, and Close and Go buttons. A successful go-to keeps the panel open
// with the text selected, so the next typing replaces it.
class GoToPanel final : public QDialog {
    Q_OBJECT
public:
    // kind: the picked kind's index, -1 without kinds.
    using Perform = std::function<bool(const QString& text, int kind)>;

    GoToPanel(Perform perform, QWidget* parent = nullptr);

    // Offers the kinds (their titles) with one picked; hidden until shown.
    void setKinds(const QStringList& titles, int picked);
    // The picker and the field's placeholder for it.
    void showKinds(bool shown, const QString& placeholder);
    int kind() const;

    QTabBar* kindPicker() const { return kinds_; }
    QLineEdit* field() const { return field_; }
    QPushButton* goButton() const { return go_; }
    bool showsNotFound() const { return notFound_; }
    void performGoTo();

private:
    void setNotFound(bool notFound);

    Perform perform_;
    QTabBar* kinds_ = nullptr;
    QLineEdit* field_ = nullptr;
    QLabel* hint_ = nullptr;
    QPushButton* go_ = nullptr;
    bool notFound_ = false;
};

} // namespace kx
