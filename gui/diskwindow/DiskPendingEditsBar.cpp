/*
 * Mirrors the session's staged edits in a bar and passes its two buttons on to the session. Every
 * watched change runs refresh, which works out visibility, count and button state from scratch, so
 * the bar keeps no state of its own. Discard acts at once. Apply asks first, then hands the
 * session a callback that reports a failure, or a notice left by a successful run.
 */
#include "diskwindow/DiskPendingEditsBar.h"

#include "diskwindow/DiskWindowPrompts.h"
#include "diskwindow/DiskWindowTexts.h"
#include "hexlayout/HexText.h"
#include "platform/ThemeIcons.h"
#include "session/DiskSession.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

#include <cstdio>

namespace kx {
namespace {

// The theme's pencil drawn in orange, or the pencil character where the
// theme has none.
void showPencil(QLabel& label) {
    const QColor orange(255, 149, 0);
    // The symbol is as high as a line of the label's font, so it grows with the text beside it.
    const int side = label.fontMetrics().height();
    const QIcon icon = symbolIcon(QStringLiteral("pencil.circle.fill"));
    if (icon.isNull()) {
        label.setText(QString(QChar(0x270E)));
        label.setStyleSheet(QStringLiteral("color: %1;").arg(orange.name()));
        return;
    }
    label.setPixmap(tintedSymbolPixmap(icon, QSize(side, side), orange));
}

// The bar stands above a structure screen and above the ISO finder's
// folder, never over the hex dump or the bitmap.
bool barHasAPlace(const DiskSession& session) {
    // Without a current screen there is nothing to stand above. In finder mode the screen must
    // also be an ISO directory; a mode not named here hides the bar.
    const auto screen = session.currentScreen();
    if (!screen) return false;
    switch (session.hexSettings.displayMode.get()) {
    case DisplayMode::structure: return true;
    case DisplayMode::isoFinder: return screen->kind.kindCase() == DiskScreenKind::Case::isoDirectory;
    default: return false;
    }
}

} // namespace

DiskPendingEditsBar::DiskPendingEditsBar(DiskSession& session, QWidget* parent)
    : QWidget(parent), session_(session), symbol_(new QLabel(this)), count_(new QLabel(this)), busy_(new QProgressBar(this)),
      discard_(new QPushButton(uiText("action_discard_edits"), this)),
      apply_(new QPushButton(uiText("action_apply_edits"), this)) {
    setAutoFillBackground(true);
    QPalette shade = palette();
    // An alpha of 31 out of 255, about 12 percent, leaves only a tint of orange. The palette's
    // Window colour is painted because autoFillBackground is on.
    shade.setColor(QPalette::Window, QColor(255, 165, 0, 31));
    setPalette(shade);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 6, 10, 6);
    layout->setSpacing(10);
    showPencil(*symbol_);
    layout->addWidget(symbol_);
    layout->addWidget(count_);
    layout->addStretch(1);
    // An empty range from 0 to 0 makes Qt show a busy indicator without a percentage.
    busy_->setRange(0, 0);
    busy_->setMaximumWidth(60);
    layout->addWidget(busy_);
    layout->addWidget(discard_);
    layout->addWidget(apply_);
    apply_->setDefault(true);
    connect(discard_, &QPushButton::clicked, this, [this] { session_.discardPendingEdits(); });
    connect(apply_, &QPushButton::clicked, this, [this] { confirmAndApply(); });
    // The edits and the applying flag decide count and buttons; display mode, history and index
    // are watched because barHasAPlace depends on the mode and the current screen. A new condition
    // in refresh needs its own subscription here.
    auto update = [this](const auto&) { refresh(); };
    subscriptions_.push_back(session_.pendingEdits.subscribe(update));
    subscriptions_.push_back(session_.isApplyingEdits.subscribe(update));
    subscriptions_.push_back(session_.hexSettings.displayMode.subscribe(update));
    subscriptions_.push_back(session_.history.subscribe(update));
    subscriptions_.push_back(session_.currentIndex.subscribe(update));
    refresh();
}

DiskPendingEditsBar::~DiskPendingEditsBar() = default;

QString DiskPendingEditsBar::confirmationText(DiskSession& session) {
    QStringList lines;
    for (const auto& edit : session.pendingEdits.get()) {
        char offset[24];
        // The longest result is "0x" with 16 digits and the end mark, 19 characters, so 24 are
        // enough for a 64-bit offset.
        std::snprintf(offset, sizeof offset, "0x%llX", static_cast<unsigned long long>(edit.offset));
        lines << uiFormat("pending_edit_line_format",
                          {edit.fieldDescription, std::string(offset), groupHexString(edit.newBytes, true)});
    }
    return lines.join(QLatin1Char('\n'));
}

void DiskPendingEditsBar::refresh() {
    const auto count = session_.pendingEdits.get().size();
    // Edits can be staged while the bar is hidden: both a count above zero and a fitting screen
    // are needed.
    setVisible(count > 0 && barHasAPlace(session_));
    count_->setText(uiFormat("pending_edits_count_format", {static_cast<std::int64_t>(count)}));
    const bool applying = session_.isApplyingEdits.get();
    busy_->setVisible(applying);
    discard_->setEnabled(!applying);
    apply_->setEnabled(!applying);
}

void DiskPendingEditsBar::confirmAndApply() {
    // The buttons are disabled only while applying, not at a count of zero, so the empty case is
    // stopped here before a confirmation without lines could appear.
    if (session_.isApplyingEdits.get() || session_.pendingEdits.get().empty()) return;
    auto& prompts = DiskWindowPrompts::shared();
    if (!prompts.confirm(window(), uiText("apply_edits_confirm_title"), confirmationText(session_),
                         uiText("action_apply_edits")))
        return;
    // The write can finish after the bar is gone. The callback therefore holds a QPointer, which
    // turns null with the widget, and reaches the session only through it.
    QPointer<DiskPendingEditsBar> self(this);
    session_.applyPendingEdits([self](bool succeeded) {
        if (!self) return;
        if (succeeded) {
            // A copy of a structure that was damaged before stays so: say it.
            if (const auto& notice = self->session_.lastApplyEditsNotice.get())
                DiskWindowPrompts::shared().inform(self->window(), uiText("apply_edits_copy_left_title"),
                                                   QString::fromStdString(*notice));
            return;
        }
        // The reason is read from the session, since the callback carries only success or failure;
        // with no reason stored the message body is empty.
        DiskWindowPrompts::shared().inform(
            self->window(), uiText("apply_edits_failed_title"),
            QString::fromStdString(self->session_.lastApplyEditsError.get().value_or("")));
    });
}

} // namespace kx
