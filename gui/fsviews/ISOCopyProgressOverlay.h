#pragma once

#include "session/ISOFinderModel.h"

#include <QWidget>

class QTimer;

namespace kx {

class PieProgressIndicator;

// One copy's progress in a 40-point square: the pie while the total is
// known, a small spinner while it is 0. Takes no clicks.
class ISOCopyProgressOverlay final : public QWidget {
    Q_OBJECT
public:
    using Progress = ISOFinderModel::ISOCopyProgress;
    static constexpr int spinnerInterval = 80;  // milliseconds per step
    explicit ISOCopyProgressOverlay(QWidget* parent = nullptr);

    void setProgress(Progress progress);
    const Progress& progress() const { return progress_; }
    bool showsSpinner() const { return progress_.totalBytes == 0; }
    const PieProgressIndicator& pie() const { return *pie_; }

    // The share done, capped at 1; only for a known total.
    static double fraction(const Progress& progress);
    // The spinner, for painters that draw the overlay themselves.
    static void paintSpinner(QPainter& painter, const QRectF& rect, int phase, const QPalette& palette);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Progress progress_;
    PieProgressIndicator* pie_;
    QTimer* spin_;
    int phase_ = 0;
};

} // namespace kx
