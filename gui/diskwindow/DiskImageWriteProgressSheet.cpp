/*
 * Shows a window-modal sheet with a bar and a sector count, both fed through setProgress. Closing
 * has two paths that end in QDialog::reject: the user's goes through the override and runs the
 * cancel callback, while finish sets a flag and calls the base class directly. The sheet does not
 * delete itself; that is left to its owner.
 */
#include "diskwindow/DiskImageWriteProgressSheet.h"

#include "diskwindow/DiskWindowTexts.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace kx {
namespace {
// QProgressBar takes int values, which a 64-bit sector count may not fit, so the bar counts
// thousandths: 500 of 2000 sectors is 0.25, step 250.
constexpr int barSteps = 1000;
}

DiskImageWriteProgressSheet::DiskImageWriteProgressSheet(std::function<void()> onCancel, QWidget* parent)
    : QDialog(parent), onCancel_(std::move(onCancel)) {
    setObjectName(QStringLiteral("diskImageWriteProgressSheet"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(380);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);
    auto* title = new QLabel(uiText("disk_write_image_progress_title"), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);
    bar_ = new QProgressBar(this);
    bar_->setRange(0, barSteps);
    bar_->setTextVisible(false);
    layout->addWidget(bar_);
    text_ = new QLabel(this);
    text_->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(text_);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* cancel = buttons->addButton(uiText("action_cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelImagingButton"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    setProgress(0, 0);
}

void DiskImageWriteProgressSheet::setProgress(std::uint64_t sectorsWritten, std::uint64_t totalSectors) {
    // A total of zero gives an empty bar instead of a division by zero; the constructor relies on
    // this for its first call.
    const double fraction = totalSectors == 0 ? 0.0 : static_cast<double>(sectorsWritten) / static_cast<double>(totalSectors);
    bar_->setValue(static_cast<int>(fraction * barSteps));
    text_->setText(uiFormat("disk_write_image_progress_format",
                            {std::to_string(sectorsWritten), std::to_string(totalSectors)}));
}

QString DiskImageWriteProgressSheet::progressText() const { return text_->text(); }

void DiskImageWriteProgressSheet::finish() {
    finished_ = true;
    QDialog::reject();
}

void DiskImageWriteProgressSheet::reject() {
    if (!finished_ && onCancel_) onCancel_();
    QDialog::reject();
}

} // namespace kx
