/*
 * Leads a copy into an image file from the speed measurement to the final alert. Each step starts
 * the next: the measurement's answer leads to the estimate, its confirmation to the save panel,
 * and the chosen path to the free space check and the copy. From there the flow follows the
 * session's imagingProgress and imagingResult, which open, feed and close the progress sheet and
 * bring up the result. measuring_ and the session's progress together keep a second run from
 * starting.
 */
#include "diskwindow/DiskImagingFlow.h"

#include "disk/PrivilegedDeviceSectorSource.h"
#include "diskwindow/DiskImageWriteProgressSheet.h"
#include "diskwindow/DiskWindowPrompts.h"
#include "diskwindow/DiskWindowTexts.h"

#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cmath>

namespace kx {
namespace {

QDialog* makeMeasuringSheet(QWidget* parent) {
    auto* sheet = new QDialog(parent);
    sheet->setObjectName(QStringLiteral("diskImageMeasuringSheet"));
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setFixedWidth(280);
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);
    auto* spinner = new QProgressBar(sheet);
    // An empty range makes QProgressBar show a busy indicator, as the measurement reports no
    // steps.
    spinner->setRange(0, 0);
    layout->addWidget(spinner);
    auto* label = new QLabel(uiText("disk_write_image_measuring_label"), sheet);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    // No buttons: the measurement is short and ends by itself.
    sheet->setWindowFlag(Qt::WindowCloseButtonHint, false);
    return sheet;
}

} // namespace

DiskImagingFlow::DiskImagingFlow(DiskSession& session, QWidget& window)
    : QObject(&window), session_(session), window_(window) {
    subscriptions_.push_back(session_.imaging().imagingProgress.subscribe([this](const auto& progress) {
        showProgress(progress);
        stateChanged();
    }));
    subscriptions_.push_back(session_.imaging().imagingResult.subscribe([this](const auto& result) {
        // The alert is modal; it is not run inside the notification.
        if (!result || resultQueued_) return;
        // The flag folds several notifications before the next event loop turn into one alert.
        // With this as the timer's context, the call is dropped if the flow is destroyed first.
        resultQueued_ = true;
        QTimer::singleShot(0, this, [this] { showResult(); });
    }));
}

DiskImagingFlow::~DiskImagingFlow() = default;

bool DiskImagingFlow::canWriteToImage() const {
    // measuring_ is set until the measurement answers, even if Escape has hidden the sheet, since
    // hiding does not delete it.
    return session_.source.get() && !session_.imaging().imagingProgress.get() && !measuring_;
}

void DiskImagingFlow::beginWriteToImage() {
    if (!canWriteToImage()) return;
    measuring_ = makeMeasuringSheet(&window_);
    measuring_->show();
    stateChanged();
    // The answer may come after the window and the flow are gone; the guarded pointer then drops
    // it.
    QPointer<DiskImagingFlow> self(this);
    session_.imaging().measureThroughput(sampleByteCount,
                                         [self](std::optional<DiskImagingModel::ThroughputSample> sample) {
                                             if (self) self->finishThroughputMeasurement(sample);
                                         });
}

std::optional<WriteEstimate> DiskImagingFlow::estimate(
    std::uint64_t totalBytes, int sectorSize, const std::optional<DiskImagingModel::ThroughputSample>& sample) {
    if (!sample || !(sample->elapsed > 0) || sample->sampleByteCount == 0) return std::nullopt;
    const std::uint64_t unit = sectorSize < 2 ? 1 : static_cast<std::uint64_t>(sectorSize);
    const double seconds = static_cast<double>(totalBytes) * (sample->elapsed / static_cast<double>(sample->sampleByteCount));
    // Huge or absurd figures still give whole numbers the alert can show.
    const auto whole = [](double value) {
        // The bounds are tested before the cast, because converting a double too large for int64
        // is undefined behaviour.
        return value < 1 ? std::int64_t{1} : value > 1e12 ? std::int64_t{1'000'000'000'000} : static_cast<std::int64_t>(value);
    };
    return WriteEstimate{totalBytes / unit, whole(std::round(seconds / 60.0)), whole(std::round(seconds))};
}

QString DiskImagingFlow::durationText(const WriteEstimate& estimate) {
    // Thirty seconds is where the rounded minutes first reach 1 by themselves. So 29 is told in
    // seconds, 30 as one minute and 90 as two, since 1.5 rounds up.
    if (estimate.estimatedSeconds >= 30) return durationText(estimate.estimatedMinutes);
    if (estimate.estimatedSeconds == 1) return uiText("duration_second_one");
    return uiFormat("duration_seconds_format", {estimate.estimatedSeconds});
}

// Leaves out a part that is zero, except that 0 minutes still gives a minute text. 60 gives the
// hour alone, 125 joins 2 hours and 5 minutes.
QString DiskImagingFlow::durationText(std::int64_t minutes) {
    const std::int64_t hours = minutes / 60;
    const std::int64_t rest = minutes % 60;
    auto part = [](std::int64_t value, const char* one, const char* many) {
        return value == 1 ? uiText(one) : uiFormat(many, {value});
    };
    const QString minuteText = part(rest, "duration_minute_one", "duration_minutes_format");
    if (hours == 0) return minuteText;
    const QString hourText = part(hours, "duration_hour_one", "duration_hours_format");
    if (rest == 0) return hourText;
    return uiFormat("duration_join_format", {hourText.toStdString(), minuteText.toStdString()});
}

// Closes the measuring sheet before any prompt opens, and clears measuring_ so that a new run is
// possible again. The source is read afresh, as it may have gone during the measurement; that ends
// in the same message as a failed sample.
void DiskImagingFlow::finishThroughputMeasurement(const std::optional<DiskImagingModel::ThroughputSample>& sample) {
    if (measuring_) {
        measuring_->hide();
        measuring_->deleteLater();
        measuring_ = nullptr;
        stateChanged();
    }
    const auto& from = session_.source.get();
    const auto found = from ? estimate(from->totalByteCount(), from->sectorSize(), sample) : std::nullopt;
    auto& prompts = DiskWindowPrompts::shared();
    if (!found) {
        prompts.inform(&window_, uiText("disk_write_image_measure_failed_title"),
                       uiText("disk_write_image_measure_failed_body"));
        return;
    }
    const QString body = uiFormat("disk_write_image_estimate_body_format",
                                  {std::to_string(found->totalSectors), durationText(*found).toStdString()});
    if (prompts.confirm(&window_, uiText("disk_write_image_estimate_title"), body, uiText("action_continue")))
        presentImageSavePanel();
}

QString DiskImagingFlow::defaultImageName() const {
    QString name = QString::fromStdString(session_.sourceTitle.get());
    if (name.isEmpty()) name = uiText("disk_image_default_name");
    // Comes after the fallback name, so an untitled device gets the suffix as well.
    if (dynamic_cast<PrivilegedDeviceSectorSource*>(session_.source.get().get())) name += QStringLiteral(".img");
    return name;
}

void DiskImagingFlow::presentImageSavePanel() {
    // A copy of an image file is proposed beside it, not in the working folder.
    QString proposed = defaultImageName();
    // A source path without a directory part leaves the bare name as the proposal.
    if (const auto& url = session_.sourceURL.get(); url && url->has_parent_path())
        proposed = QDir(QString::fromStdString(url->parent_path().string())).filePath(proposed);
    const auto chosen = DiskWindowPrompts::shared().chooseImageDestination(&window_, proposed);
    if (chosen && !chosen->isEmpty()) finishImageSavePanel(*chosen);
}

void DiskImagingFlow::finishImageSavePanel(const QString& path) {
    const std::filesystem::path destination = path.toStdString();
    const auto check = session_.imaging().freeSpaceCheck(destination);
    // If no free space figures can be had, the copy starts anyway. Exactly the required number of
    // bytes is enough.
    if (!check || check->availableBytes >= check->requiredBytes) {
        session_.imaging().startImaging(destination);
        return;
    }
    DiskWindowPrompts::shared().inform(
        &window_, uiText("disk_write_image_insufficient_space_title"),
        uiFormat("disk_write_image_insufficient_space_body_format",
                 {binaryByteCountText(check->requiredBytes), binaryByteCountText(check->availableBytes)}));
}

// Follows the copy by its progress value: the first one creates the sheet, later ones update it,
// and an empty one means the copy has ended. The sheet is then closed through finish, because
// reject would ask the session to cancel.
void DiskImagingFlow::showProgress(const std::optional<DiskImagingModel::ImagingProgress>& progress) {
    if (!progress) {
        if (progress_) {
            progress_->finish();
            progress_->deleteLater();
            progress_ = nullptr;
        }
        return;
    }
    if (!progress_) {
        // Cancelling only asks the session to stop. The hidden sheet stays in progress_ until the
        // progress becomes empty, so values that still arrive do not open a new one.
        progress_ = new DiskImageWriteProgressSheet([this] { session_.imaging().cancelImaging(); }, &window_);
        progress_->show();
    }
    progress_->setProgress(progress->sectorsWritten, progress->totalSectors);
}

void DiskImagingFlow::showResult() {
    // Reset before the alert, whose own event loop may deliver another notification.
    resultQueued_ = false;
    const auto result = session_.imaging().imagingResult.get();
    if (!result) return;
    using Outcome = DiskImageCopier::Outcome;
    QString title;
    QString body;
    switch (result->outcome) {
    case Outcome::succeeded:
        title = uiText("disk_write_image_succeeded_title");
        body = uiText("disk_write_image_succeeded_body");
        break;
    case Outcome::cancelled:
        title = uiText("disk_write_image_cancelled_title");
        body = uiText("disk_write_image_cancelled_body");
        break;
    case Outcome::failed:
        title = uiText("disk_write_image_failed_title");
        body = QString::fromStdString(result->failureText);
        break;
    }
    if (result->outcome == Outcome::failed) DiskWindowPrompts::shared().inform(&window_, title, body);
    else DiskWindowPrompts::shared().report(&window_, title, body);
    // Marks the result as shown. The subscription in the constructor ignores an empty value, so
    // this queues no further alert.
    session_.imaging().imagingResult.set(std::nullopt);
}

void DiskImagingFlow::stateChanged() {
    if (onStateChange) onStateChange();
}

} // namespace kx
