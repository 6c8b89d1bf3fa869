#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

namespace kx {

class ToolbarSegmentButton;

// A caption over a row of segments, one per option. Clicking a segment calls
// onChosen with its index; the owner stores the choice and hands the selected
// index back through setSelectedIndex (-1 for none), so the picker never
// changes anything by itself.
class LabeledPicker final : public QWidget {
    Q_OBJECT
public:
    struct Style {
        QColor tint;
        bool framed = true;  // the segments lie on a rounded control-coloured plate
        int spacing = 1;
    };

    LabeledPicker(const QString& title, const QStringList& options, Style style, QWidget* parent = nullptr);
    // The accent-tinted, framed picker of the display enumerations.
    LabeledPicker(const QString& title, const QStringList& options, QWidget* parent = nullptr);

    void setSelectedIndex(int index);
    int selectedIndex() const { return selected_; }
    void setOptionEnabled(int index, bool enabled);
    ToolbarSegmentButton* segment(int index) const { return segments_.at(static_cast<std::size_t>(index)); }
    int count() const { return static_cast<int>(segments_.size()); }

    std::function<void(int)> onChosen;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* row_ = nullptr;
    std::vector<ToolbarSegmentButton*> segments_;
    int selected_ = -1;
    bool framed_ = true;
};

} // namespace kx
