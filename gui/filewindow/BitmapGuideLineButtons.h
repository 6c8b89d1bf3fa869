#pragma once

#include "foundation/Observable.h"

#include <QWidget>

#include <functional>
#include <vector>

class QToolButton;

namespace kx {

class BitmapLayout;

// The two buttons beside a bitmap that apply the guide lines (the picture
// starts at the base line and ends at the lid line) or undo that. Each is
// enabled while it has something to do.
class BitmapGuideLineButtons final : public QWidget {
    Q_OBJECT
public:
    // The layout outlives the buttons.
    BitmapGuideLineButtons(BitmapLayout& layout, std::function<void()> apply, std::function<void()> reset,
                           QWidget* parent = nullptr);
    ~BitmapGuideLineButtons() override;

    QToolButton* applyButton() const { return apply_; }
    QToolButton* resetButton() const { return reset_; }

private:
    void refresh();

    BitmapLayout& layout_;
    QToolButton* apply_;
    QToolButton* reset_;
    std::vector<Subscription> subscriptions_;
};

} // namespace kx
