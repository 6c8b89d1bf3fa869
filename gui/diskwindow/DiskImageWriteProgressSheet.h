#pragma once

#include <QDialog>

#include <cstdint>
#include <functional>

class QLabel;
class QProgressBar;

namespace kx {

// The progress of a running copy into an image file. Closing the sheet in
// any way (its button, Escape, the window's close box) cancels the copy.
class DiskImageWriteProgressSheet final : public QDialog {
    Q_OBJECT
public:
    DiskImageWriteProgressSheet(std::function<void()> onCancel, QWidget* parent);

    void setProgress(std::uint64_t sectorsWritten, std::uint64_t totalSectors);
    // Closes without cancelling: the copy has ended.
    void finish();
    QString progressText() const;

    void reject() override;

private:
    std::function<void()> onCancel_;
    QProgressBar* bar_;
    QLabel* text_;
    bool finished_ = false;
};

} // namespace kx
