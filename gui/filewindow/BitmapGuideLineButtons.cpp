/*
 * Shows an apply and a reset button in a column and forwards their clicks to the callbacks given
 * by the owner. The buttons change no layout themselves; they watch the base line, the lid line
 * and the stored undo in the layout's settings. Each change runs refresh(), which works out both
 * enabled states anew.
 */
#include "filewindow/BitmapGuideLineButtons.h"

#include "filewindow/BitmapLayout.h"
#include "foundation/Localizer.h"
#include "platform/ThemeIcons.h"

#include <QToolButton>
#include <QVBoxLayout>

namespace kx {

BitmapGuideLineButtons::BitmapGuideLineButtons(BitmapLayout& layout, std::function<void()> apply,
                                               std::function<void()> reset, QWidget* parent)
    : QWidget(parent), layout_(layout) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 10, 0, 0);
    column->setSpacing(10);
    auto make = [this, column](const char* symbol, const QString& fallback, const char* help, const char* name) {
        auto* b = new QToolButton(this);
        b->setAutoRaise(true);
        b->setIcon(symbolIcon(QString::fromLatin1(symbol)));
        b->setIconSize(QSize(24, 24));
        b->setToolTip(QString::fromStdString(localized(help)));
        // A tool button whose icon is empty shows this text instead.
        b->setText(fallback);
        b->setObjectName(QString::fromLatin1(name));
        column->addWidget(b);
        return b;
    };
    apply_ = make("checkmark.circle.fill", QStringLiteral("✓"), "bitmap_apply_lines_help", "applyGuideLines");
    reset_ = make("arrow.counterclockwise.circle.fill", QStringLiteral("↺"), "bitmap_reset_lines_help",
                  "resetGuideLines");
    column->addStretch(1);
    connect(apply_, &QToolButton::clicked, this, [apply = std::move(apply)] { apply(); });
    connect(reset_, &QToolButton::clicked, this, [reset = std::move(reset)] { reset(); });
    auto& s = layout_.settings();
    auto changed = [this](const auto&) { refresh(); };
    // The subscriptions are members, so they are destroyed before the base class deletes the
    // buttons that refresh() uses.
    subscriptions_.push_back(s.bitmapBaseLineRow.subscribe(changed));
    subscriptions_.push_back(s.bitmapLidLineRow.subscribe(changed));
    subscriptions_.push_back(s.bitmapApplyUndo.subscribe(changed));
    // Sets the starting state, without counting on a first call from subscribe().
    refresh();
}

BitmapGuideLineButtons::~BitmapGuideLineButtons() = default;

void BitmapGuideLineButtons::refresh() {
    apply_->setEnabled(layout_.hasGuideLines());
    // Reset stays available after the lines are gone as long as an undo value is stored.
    reset_->setEnabled(layout_.hasGuideLines() || layout_.settings().bitmapApplyUndo.get().has_value());
}

} // namespace kx
