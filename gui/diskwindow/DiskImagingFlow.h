#pragma once

#include "diskwindow/DiskImageWriteProgressSheet.h"
#include "foundation/Observable.h"
#include "session/DiskSession.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>


class QWidget;

namespace kx {

// The estimate shown before a disk is copied into an image file.
struct WriteEstimate {
    std::uint64_t totalSectors = 0;
    std::int64_t estimatedMinutes = 1;  // at least 1
    std::int64_t estimatedSeconds = 1;  // at least 1; told instead of the minutes when they round to 0
    bool operator==(const WriteEstimate&) const = default;
};

// Copying a disk window's whole source into an image file: measure the read
// speed, show the estimate, ask for the destination, check its free space,
// then show the session's copy with a cancellable progress sheet and its
// result. Owned by the window.
class DiskImagingFlow final : public QObject {
    Q_OBJECT
public:
    static constexpr std::int64_t sampleByteCount = std::int64_t{5} << 20;

    DiskImagingFlow(DiskSession& session, QWidget& window);
    ~DiskImagingFlow() override;

    // Nothing without a source or while a copy runs.
    void beginWriteToImage();
    bool canWriteToImage() const;
    // The proposed file name: the source's title ("Laufwerk" without one),
    // with ".img" for a physical disk.
    QString defaultImageName() const;

    static std::optional<WriteEstimate> estimate(std::uint64_t totalBytes, int sectorSize,
                                                 const std::optional<DiskImagingModel::ThroughputSample>& sample);
    // "1 hour, 30 minutes", independent of the locale.
    static QString durationText(std::int64_t minutes);
    // The duration the estimate alert tells: seconds for a copy of under half
    // a minute, else the whole minutes.
    static QString durationText(const WriteEstimate& estimate);

    bool isMeasuring() const { return measuring_ != nullptr; }
    // Runs when canWriteToImage may have changed with the flow's own state.
    std::function<void()> onStateChange;
    DiskImageWriteProgressSheet* progressSheet() const { return progress_; }

private:
    void finishThroughputMeasurement(const std::optional<DiskImagingModel::ThroughputSample>& sample);
    void presentImageSavePanel();
    void finishImageSavePanel(const QString& path);
    void showProgress(const std::optional<DiskImagingModel::ImagingProgress>& progress);
    void showResult();
    void stateChanged();

    DiskSession& session_;
    QWidget& window_;
    QPointer<QDialog> measuring_;
    QPointer<DiskImageWriteProgressSheet> progress_;
    bool resultQueued_ = false;
    std::vector<Subscription> subscriptions_;
};

} // namespace kx
