#include "diskwindow/DiskBitmapScreen.h"

#include "diskwindow/DiskWindowTexts.h"
#include "filewindow/BitmapQImage.h"
#include "filewindow/BitmapRenderer.h"
#include "filewindow/ByteSource.h"
#include "foundation/Executor.h"
#include "session/DiskSession.h"

#include <QLabel>
#include <QPixmap>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace kx {
namespace {

// The rows shown at once; the rest of a tall picture is left out.
constexpr std::int64_t kMaxRenderedRows = 4096;

} // namespace

DiskBitmapScreen::DiskBitmapScreen(DiskSession& session, Executor& executor, QWidget* parent)
    : QWidget(parent), session_(session), executor_(executor), delay_(new QTimer(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    notice_ = new QLabel(this);
    notice_->setAlignment(Qt::AlignRight);
    notice_->setContentsMargins(8, 8, 8, 8);
    notice_->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(notice_);
    auto* scroll = new QScrollArea(this);
    picture_ = new QLabel(scroll);
    picture_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    scroll->setWidget(picture_);
    scroll->setWidgetResizable(true);
    layout->addWidget(scroll, 1);

    delay_->setSingleShot(true);
    delay_->setInterval(refreshDelayMs);
    connect(delay_, &QTimer::timeout, this, [this] { load(); });

    auto refreshed = [this](const auto&) { refresh(); };
    auto rerender = [this](const auto&) { render(); };
    subscriptions_.push_back(session_.currentOffset.subscribe(refreshed));
    subscriptions_.push_back(session_.hexWindowLoadGeneration.subscribe(refreshed));
    auto& settings = session_.hexSettings;
    subscriptions_.push_back(settings.bitmapPixelFormat.subscribe(rerender));
    subscriptions_.push_back(settings.bitmapPalette.subscribe(rerender));
    subscriptions_.push_back(settings.bitmapColorOrder.subscribe(rerender));
    subscriptions_.push_back(settings.bitmapRowAlignment.subscribe(rerender));
    subscriptions_.push_back(settings.bitmapWidth.subscribe(rerender));
    subscriptions_.push_back(settings.bitmapHeight.subscribe(rerender));
    load();
}

DiskBitmapScreen::~DiskBitmapScreen() = default;

bool DiskBitmapScreen::isRefreshWaiting() const { return delay_->isActive(); }

void DiskBitmapScreen::refresh() {
    delay_->stop();
    const auto& source = session_.source.get();
    if (source && source->totalByteCount() > windowCap)
        delay_->start();
    else
        load();
}

void DiskBitmapScreen::load() {
    const auto source = session_.source.get();
    if (!source) return;
    const std::uint64_t total = source->totalByteCount();
    const std::uint64_t start = std::min(session_.currentOffset.get(), total);
    const auto& contentCount = session_.currentContentByteCount.get();
    if (loadedGeneration_ == session_.hexWindowLoadGeneration.get() && start_ == start && clampedTo_ == contentCount)
        return;
    std::uint64_t length = total - start;
    if (contentCount) length = std::min(length, *contentCount);
    start_ = start;
    clampedTo_ = contentCount;
    loadedGeneration_ = session_.hexWindowLoadGeneration.get();
    capped_ = length > windowCap;
    const std::uint64_t token = ++token_;
    ++readCount_;
    const auto readLength = static_cast<std::int64_t>(std::min(length, windowCap));
    std::weak_ptr<int> alive = alive_;
    // The screen may be gone when the read ends: only the executor is used
    // off the main thread.
    executor_.runInBackground([this, &executor = executor_, alive, source, start, readLength, token] {
        Bytes bytes = readLength > 0 ? source->read(start, readLength) : Bytes();
        executor.postToMain([this, alive, token, bytes = std::move(bytes)]() mutable {
            if (alive.expired() || token != token_) return;
            data_ = std::move(bytes);
            render();
        });
    });
    if (!defaultedFormat_) {
        defaultedFormat_ = true;
        session_.hexSettings.bitmapPixelFormat.set(PixelFormat::bit64);
    }
    if (capped_) {
        notice_->setText(uiText("disk_bitmap_windowed_notice"));
    } else if (contentCount) {
        const auto shown = std::min<std::uint64_t>(*contentCount, std::numeric_limits<std::int64_t>::max());
        notice_->setText(uiFormat("disk_bitmap_clamped_to_length_format", {static_cast<std::int64_t>(shown)}));
    }
    notice_->setVisible(capped_ || contentCount.has_value());
}

BitmapSize DiskBitmapScreen::dimensions() const {
    const auto& settings = session_.hexSettings;
    const auto n = static_cast<std::int64_t>(data_.size());
    const PixelFormat format = settings.bitmapPixelFormat.get();
    const bool aligned = settings.bitmapRowAlignment.get();
    if (settings.bitmapWidth.get() < 1) return autoBitmapDimensions(n, format, aligned);
    return bitmapDimensionsForWidth(settings.bitmapWidth.get(), settings.bitmapHeight.get(), n, format, aligned);
}

void DiskBitmapScreen::render() {
    const auto& settings = session_.hexSettings;
    const BitmapSize size = dimensions();
    BitmapPicture picture{size.width,
                          size.height,
                          settings.bitmapPixelFormat.get(),
                          settings.bitmapPalette.get(),
                          settings.bitmapColorOrder.get(),
                          settings.bitmapRowAlignment.get()};
    const ByteViewSource bytes{ByteView(data_)};
    const auto image = renderBitmapImage(
        bytes, 0, picture, BitmapRect{0, 0, size.width, std::min(size.height, kMaxRenderedRows)});
    picture_->setPixmap(image ? QPixmap::fromImage(toQImage(*image)) : QPixmap());
}

} // namespace kx
