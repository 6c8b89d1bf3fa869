#pragma once

#include "disk/DiskDevice.h"

#include <QFrame>

#include <functional>
#include <vector>

class QLabel;
class QPushButton;
class QToolButton;

namespace kx {

// One whole disk in the chooser: its name and details, a lock for writing,
// and a bar of its partitions whose widths follow their sizes.
class DiskDeviceCard final : public QFrame {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> selectWholeDisk;
        std::function<void(const DiskCardPartition&)> selectPartition;
        // The user confirmed the unlock warning.
        std::function<void()> unlockForWriting;
        std::function<void()> lockForWriting;
    };

    DiskDeviceCard(DiskDevice device, bool isUnlockedForWriting, bool isChangingLock, QString lockError,
                   Actions actions, QWidget* parent = nullptr);

    const DiskDevice& device() const { return device_; }
    QPushButton* headerButton() const { return header_; }
    QToolButton* lockButton() const { return lock_; }
    const std::vector<QPushButton*>& partitionBlocks() const { return blocks_; }

    // "sdb · 28.7 GB · USB · MBR": name, size, bus and scheme, those present.
    static QString detailLine(const DiskDevice& device);
    // The display name: the model when known, else the kernel name.
    static QString displayName(const DiskDevice& device);

    // The widths of the partition blocks in a bar of the available width:
    // in proportion to the sizes, at least each block's minimum, one point
    // between blocks, shrinking the blocks above their minimum when the sum
    // does not fit (and wider than the bar when even the minimums do not).
    static std::vector<double> partitionWidths(const std::vector<std::uint64_t>& sizes,
                                               const std::vector<double>& minimums, std::uint64_t deviceSize,
                                               double availableWidth);
    // A block's minimum width: its widest text plus the padding.
    static double minimumBlockWidth(const DiskCardPartition& partition);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layOutBlocks();

    DiskDevice device_;
    bool unlocked_;
    Actions actions_;
    QPushButton* header_;
    QToolButton* lock_;
    QWidget* bar_ = nullptr;
    std::vector<QPushButton*> blocks_;
    std::vector<std::uint64_t> blockSizes_;
    std::vector<double> blockMinimums_;
};

} // namespace kx
