/*
 * Shows one value, the session's current offset, in two number fields: one counts bytes, the other
 * whole sectors. Neither field holds a position; its getter reads the session, and its setter goes
 * through jump, which clamps the number and calls jumpToOffset. A change of the offset or of the
 * source comes back through the subscriptions to refresh, which sets ranges, numbers and the
 * remainder label again.
 */
#include "diskwindow/DiskOffsetSteppers.h"

#include "diskwindow/DiskWindowTexts.h"
#include "platform/IntStepperField.h"
#include "session/DiskSession.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace kx {

DiskOffsetSteppers::DiskOffsetSteppers(DiskSession& session, QWidget* parent) : QWidget(parent), session_(session) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    offset_ = new IntStepperField(
        uiText("offset_stepper_label"), [this] { return static_cast<std::int64_t>(session_.currentOffset.get()); },
        [this](std::int64_t value) { jump(session_, value); }, {16, "0x", 120, true, 1}, this);
    layout->addWidget(offset_);

    sectorGroup_ = new QWidget(this);
    auto* sectorLayout = new QHBoxLayout(sectorGroup_);
    sectorLayout->setContentsMargins(0, 0, 0, 0);
    sectorLayout->setSpacing(6);
    sector_ = new IntStepperField(
        uiText("sector_stepper_label"),
        [this] { return static_cast<std::int64_t>(session_.currentOffset.get() / sectorSize(session_)); },
        [this](std::int64_t sector) {
            // The remainder is added back so a sector step keeps the place inside the sector: from
            // 0x605 with 512-byte sectors (sector 3, remainder 5), sector 4 leads to 4 * 512 + 5 =
            // 0x805.
            const std::uint64_t size = sectorSize(session_);
            const auto inSector = static_cast<std::int64_t>(session_.currentOffset.get() % size);
            jump(session_, sector * static_cast<std::int64_t>(size) + inSector);
        },
        {10, "", 90, true, 1}, sectorGroup_);
    sectorLayout->addWidget(sector_);
    auto* inSectorGroup = new QWidget(sectorGroup_);
    auto* inSectorLayout = new QVBoxLayout(inSectorGroup);
    inSectorLayout->setContentsMargins(0, 0, 0, 0);
    inSectorLayout->setSpacing(2);
    // A blank text row pushes the remainder label down by one line.
    inSectorLayout->addWidget(new QLabel(QStringLiteral(" "), inSectorGroup));
    inSector_ = new QLabel(inSectorGroup);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(inSector_->font().pointSizeF() * 0.85);
    inSector_->setFont(mono);
    inSector_->setForegroundRole(QPalette::PlaceholderText);
    inSector_->setFixedWidth(64);
    inSectorLayout->addWidget(inSector_);
    inSectorGroup->setToolTip(uiText("sector_offset_help"));
    sectorLayout->addWidget(inSectorGroup);
    layout->addWidget(sectorGroup_);

    // The generic parameter lets one lambda serve both observables, whose values differ in type;
    // refresh reads the session itself and ignores what is passed.
    auto update = [this](const auto&) { refresh(); };
    subscriptions_.push_back(session_.currentOffset.subscribe(update));
    subscriptions_.push_back(session_.source.subscribe(update));
    refresh();
}

DiskOffsetSteppers::~DiskOffsetSteppers() = default;

std::uint64_t DiskOffsetSteppers::totalByteCount(const DiskSession& session) {
    const auto& source = session.source.get();
    return source ? source->totalByteCount() : 1;
}

std::uint64_t DiskOffsetSteppers::sectorSize(const DiskSession& session) {
    const auto& source = session.source.get();
    // Callers divide by this result, so it is never zero, even without a source.
    if (!source) return 512;
    return source->sectorSize() < 2 ? 1 : static_cast<std::uint64_t>(source->sectorSize());
}

void DiskOffsetSteppers::jump(DiskSession& session, std::int64_t offset) {
    const std::uint64_t total = totalByteCount(session);
    std::uint64_t target = 0;
    // The lower clamp runs on the signed value: cast first, -1 would become a huge number and land
    // on the last byte. The test for total > 1 also keeps total - 1 from wrapping at an empty
    // source.
    if (session.source.get() && total > 1) target = std::min<std::uint64_t>(std::max<std::int64_t>(offset, 0), total - 1);
    session.jumpToOffset(target);
}

void DiskOffsetSteppers::refresh() {
    const std::uint64_t total = totalByteCount(session_);
    const std::uint64_t size = sectorSize(session_);
    const auto last = static_cast<std::int64_t>(total <= 1 ? 0 : total - 1);
    offset_->setRange(0, last);
    // Dividing the last offset, not the count, includes a partial last sector: 1025 bytes at 512
    // per sector give 1024 / 512 = 2, so sectors 0 to 2.
    sector_->setRange(0, total <= 1 ? 0 : static_cast<std::int64_t>((total - 1) / size));
    offset_->refresh();
    sector_->refresh();
    inSector_->setText(QStringLiteral("+ 0x") + QString::number(session_.currentOffset.get() % size, 16).toUpper());
    sectorGroup_->setVisible(session_.source.get() != nullptr);
}

} // namespace kx
