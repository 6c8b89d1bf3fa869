/*
 * Shows a window of the disk's bytes as a picture and keeps it in step with the session. A change
 * of the offset or the hex window calls refresh, which loads at once or starts the delay timer;
 * load works out the window, reads it on the executor and posts the bytes to the main thread,
 * where they replace data_ and raise revision_. start_, clampedTo_ and loadedGeneration_ describe
 * the last read started, so they can run ahead of data_ until it arrives. The guide-line buttons
 * go the other way and move the session's offset.
 */
#include "diskwindow/DiskBitmapScreen.h"

#include "diskwindow/DiskOffsetSteppers.h"
#include "diskwindow/DiskWindowTexts.h"
#include "filewindow/BitmapGuideLineButtons.h"
#include "filewindow/BitmapView.h"
#include "filewindow/ByteSource.h"
#include "foundation/Executor.h"
#include "session/DiskSession.h"

#include <QGridLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace kx {

DiskBitmapScreen::DiskBitmapScreen(DiskSession& session, Executor& executor, QWidget* parent)
    : QWidget(parent),
      session_(session),
      executor_(executor),
      layout_(session.hexSettings, [this] { return static_cast<std::int64_t>(data_->size()); }),
      delay_(new QTimer(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    notice_ = new QLabel(this);
    notice_->setAlignment(Qt::AlignRight);
    notice_->setContentsMargins(8, 8, 8, 8);
    notice_->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(notice_);

    // The view grows up to the picture's size from the top left, the
    // guide-line buttons 20 points right of it; the spacers take the rest.
    auto* pictureRow = new QWidget(this);
    auto* row = new QGridLayout(pictureRow);
    row->setContentsMargins(0, 0, 10, 0);
    row->setHorizontalSpacing(20);
    row->setVerticalSpacing(0);
    // The view gets callbacks instead of bytes, so each call uses the buffer that data_ points to
    // at that moment.
    view_ = new BitmapView(BitmapView::Input{session_.hexSettings, [this] { return layout_.dimensions(); },
                                             [this] { return std::make_shared<const ByteViewSource>(data_); },
                                             [] { return std::int64_t{0}; }, revision_},
                           executor_, pictureRow);
    row->addWidget(view_, 0, 0);
    guideButtons_ = new BitmapGuideLineButtons(
        layout_, [this] { applyGuideLines(); }, [this] { resetGuideLines(); }, pictureRow);
    row->addWidget(guideButtons_, 0, 1, Qt::AlignTop);
    row->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum), 0, 2);
    row->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), 1, 0);
    row->setColumnStretch(0, 1);
    row->setRowStretch(0, 1);
    layout->addWidget(pictureRow, 1);

    delay_->setSingleShot(true);
    delay_->setInterval(refreshDelayMs);
    connect(delay_, &QTimer::timeout, this, [this] { load(); });

    auto refreshed = [this](const auto&) { refresh(); };
    subscriptions_.push_back(session_.currentOffset.subscribe(refreshed));
    subscriptions_.push_back(session_.hex().hexWindowLoadGeneration.subscribe(refreshed));
    // The first load skips the delay, even for a large disk.
    load();
}

DiskBitmapScreen::~DiskBitmapScreen() = default;

bool DiskBitmapScreen::isRefreshWaiting() const { return delay_->isActive(); }

void DiskBitmapScreen::refresh() {
    // Stopping first makes the pause start over with each change, so a burst leads to one read 400
    // ms after its last change. The size tested is that of the whole disk: on one of 100 MiB, an
    // offset near the end waits as well, though little is left to read.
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
    // An offset beyond the end is pulled back to it, so length becomes 0 instead of wrapping and
    // the result is an empty buffer.
    const std::uint64_t start = std::min(session_.currentOffset.get(), total);
    const auto& contentCount = session_.hex().currentContentByteCount.get();
    if (loadedGeneration_ == session_.hex().hexWindowLoadGeneration.get() && start_ == start &&
        clampedTo_ == contentCount)
        return;
    std::uint64_t length = total - start;
    if (contentCount) length = std::min(length, *contentCount);
    start_ = start;
    clampedTo_ = contentCount;
    loadedGeneration_ = session_.hex().hexWindowLoadGeneration.get();
    // With 100 MiB left and no content length, 64 MiB are read and the screen counts as capped;
    // with a content length of 4096, just 4096 bytes are read and it does not.
    capped_ = length > windowCap;
    // Each read takes a new number. When a slow read ends after a newer one has started, its
    // number no longer equals token_ and its bytes are dropped.
    const std::uint64_t token = ++token_;
    ++readCount_;
    const auto readLength = static_cast<std::int64_t>(std::min(length, windowCap));
    std::weak_ptr<int> alive = alive_;
    // The screen may be gone when the read ends: only the executor is used
    // off the main thread.
    executor_.runInBackground([this, &executor = executor_, alive, source, start, readLength, token] {
        auto bytes = std::make_shared<const Bytes>(readLength > 0 ? source->read(start, readLength) : Bytes());
        executor.postToMain([this, alive, token, bytes = std::move(bytes)]() mutable {
            // alive_ goes away with the screen, so it is tested first: token_ is a member and must
            // not be touched once the screen is gone.
            if (alive.expired() || token != token_) return;
            data_ = std::move(bytes);
            // Raised after data_ is replaced, so that whoever reacts to the new revision finds the
            // new bytes.
            revision_.set(revision_.get() + 1);
        });
    });
    // The flag lives in the session, so this default is set once, and a format chosen later
    // survives the opening of another bitmap screen.
    if (!session_.hasDefaultedBitmapPixelFormat) {
        session_.hasDefaultedBitmapPixelFormat = true;
        session_.hexSettings.bitmapPixelFormat.set(PixelFormat::bit64);
    }
    // The cap's notice wins when a content length is known as well. With neither, the label keeps
    // its old text but is hidden below.
    if (capped_) {
        notice_->setText(uiText("disk_bitmap_windowed_notice"));
    } else if (contentCount) {
        const auto shown = std::min<std::uint64_t>(*contentCount, std::numeric_limits<std::int64_t>::max());
        notice_->setText(uiFormat("disk_bitmap_clamped_to_length_format", {static_cast<std::int64_t>(shown)}));
    }
    notice_->setVisible(capped_ || contentCount.has_value());
}

void DiskBitmapScreen::applyGuideLines() {
    // The base is the start of the last read started, not the session's current offset, which may
    // already have moved on while the delay runs. It is limited to the signed range before the
    // cast.
    layout_.applyGuideLines(static_cast<std::int64_t>(std::min<std::uint64_t>(start_, std::numeric_limits<std::int64_t>::max())),
                            [this](std::int64_t offset) { DiskOffsetSteppers::jump(session_, offset); });
}

void DiskBitmapScreen::resetGuideLines() {
    layout_.resetGuideLines([this](std::int64_t offset) { DiskOffsetSteppers::jump(session_, offset); });
}

} // namespace kx
