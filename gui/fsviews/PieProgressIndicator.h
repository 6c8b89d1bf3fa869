#pragma once

#include <QWidget>

class QPainter;

namespace kx {

// A round progress display: a wedge of the share done with the percentage
// over its centre. No track or disc is drawn behind the wedge.
class PieProgressIndicator final : public QWidget {
    Q_OBJECT
public:
    explicit PieProgressIndicator(QWidget* parent = nullptr);

    void setMaximum(double maximum);
    void setValue(double value);
    double maximum() const { return maximum_; }
    double value() const { return value_; }
    QSize sizeHint() const override { return {40, 40}; }

    // The label over the wedge: the share rounded up to a whole percent.
    static QString percentText(double value, double maximum);
    // Draws into rect, centred and sized by its width; nothing when the
    // maximum is not positive.
    static void paint(QPainter& painter, const QRectF& rect, double value, double maximum, const QPalette& palette);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double maximum_ = 1;
    double value_ = 0;
};

} // namespace kx
