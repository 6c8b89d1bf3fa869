#pragma once

#include <QDialog>

#include <functional>

class QLabel;
class QPushButton;

namespace kx {

class Pasteboard;

// Explains what reading a disk needs here (sudo rights for the disk reader,
// or membership of the disk group), in numbered steps, with buttons that
// copy the command and the reader's path. The disk window shows it when
// opening a disk was refused.
class DiskPermissionHelpSheet final : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* readerPath = "/bin/dd";
    static constexpr const char* groupCommand = "sudo usermod -aG disk $USER";
    // How long a copy button shows its confirmation.
    static constexpr int copiedConfirmationMs = 1500;

    DiskPermissionHelpSheet(Pasteboard& pasteboard, std::function<void()> dismiss, QWidget* parent = nullptr);

    QPushButton* copyCommandButton() const { return copyCommand_; }
    QPushButton* copyPathButton() const { return copyPath_; }
    QPushButton* closeButton() const { return close_; }
    // The title's symbol; hidden where the icon theme has none.
    QLabel* titleSymbol() const { return titleSymbol_; }

private:
    QWidget* copyRow(const char* text, QPushButton*& button);

    Pasteboard& pasteboard_;
    QPushButton* copyCommand_ = nullptr;
    QPushButton* copyPath_ = nullptr;
    QPushButton* close_ = nullptr;
    QLabel* titleSymbol_ = nullptr;
};

} // namespace kx
