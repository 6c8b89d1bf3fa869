#pragma once

#include "foundation/Observable.h"

#include <QWidget>

#include <cstdint>
#include <vector>

class QLabel;

namespace kx {

class DiskSession;
class IntStepperField;

// The offset stepper (hexadecimal, byte by byte) and, while a source is
// open, the sector stepper that keeps the position inside the sector. Both
// show the session's current offset and move it through jumpToOffset.
class DiskOffsetSteppers final : public QWidget {
    Q_OBJECT
public:
    explicit DiskOffsetSteppers(DiskSession& session, QWidget* parent = nullptr);
    ~DiskOffsetSteppers() override;

    IntStepperField* offsetField() const { return offset_; }
    IntStepperField* sectorField() const { return sector_; }
    QWidget* sectorGroup() const { return sectorGroup_; }
    QLabel* inSectorLabel() const { return inSector_; }

    // T: the source's byte count, 1 without a source; S: its sector size,
    // 1 below 2, 512 without a source.
    static std::uint64_t totalByteCount(const DiskSession& session);
    static std::uint64_t sectorSize(const DiskSession& session);
    // Clamped to the source and handed to jumpToOffset.
    static void jump(DiskSession& session, std::int64_t offset);

private:
    void refresh();

    DiskSession& session_;
    IntStepperField* offset_;
    QWidget* sectorGroup_;
    IntStepperField* sector_;
    QLabel* inSector_;
    std::vector<Subscription> subscriptions_;
};

} // namespace kx
