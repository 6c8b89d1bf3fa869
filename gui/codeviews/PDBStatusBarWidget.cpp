/*
 * Shows the state of a PDB lookup as an icon or spinner, a message and an optional choose button.
 * setBar() stores the state and starts or stops the pulse timer, whose timeouts run pulseStep() to
 * pick the next highlight. Both finish in applyLook(), which derives the whole appearance from
 * bar_ and highlighted_. The choose button runs the replaceable chooser_ and passes the path to
 * the bar's onChoose.
 */
#include "codeviews/PDBStatusBarWidget.h"

#include "foundation/Localizer.h"
#include "platform/ThemeIcons.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

namespace kx {

namespace {
const QColor red(255, 59, 48);
const QColor orange(255, 149, 0);
const QColor green(40, 170, 70);
constexpr int iconSize = 14;

QString colored(const QColor& color) { return QStringLiteral("color: %1;").arg(color.name()); }

// The icon's shape filled with one colour.
QPixmap tinted(const QIcon& icon, const QColor& color) {
    // The pixmap is transparent outside the shape. SourceIn keeps that alpha and replaces only the
    // colour, so the fill does not become a solid square.
    QPixmap pixmap = icon.pixmap(iconSize, iconSize);
    QPainter painter(&pixmap);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), color);
    return pixmap;
}
} // namespace

PDBStatusBarWidget::PDBStatusBarWidget(QWidget* parent)
    : QWidget(parent), icon_(new QLabel(this)), spinner_(new QProgressBar(this)), message_(new QLabel(this)),
      choose_(new QPushButton(QString::fromStdString(localized("pdb_status_choose")), this)), pulse_(new QTimer(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 5, 10, 5);
    row->setSpacing(8);
    // An empty range turns the progress bar into a busy indicator with no percentage.
    spinner_->setRange(0, 0);
    spinner_->setFixedSize(48, 10);
    spinner_->setTextVisible(false);
    choose_->setFlat(true);
    choose_->setCursor(Qt::PointingHandCursor);
    choose_->setStyleSheet(QStringLiteral("QPushButton { color: rgb(0, 122, 255); border: none; }"));
    QFont caption = message_->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.9);
    message_->setFont(caption);
    choose_->setFont(caption);
    row->addWidget(icon_);
    row->addWidget(spinner_);
    row->addWidget(message_);
    row->addWidget(choose_);
    row->addStretch();
    pulse_->setInterval(PDBStatusBar::pulseInterval);
    connect(pulse_, &QTimer::timeout, this, &PDBStatusBarWidget::pulseStep);
    // The default chooser reads openPanelMessage() when clicked, so the panel names the file
    // expected by the bar of that moment.
    chooser_ = [this](QWidget* parent) {
        return QFileDialog::getOpenFileName(parent, openPanelMessage(), QString(),
                                            QStringLiteral("PDB (%1)").arg(PDBStatusBar::fileFilter));
    };
    connect(choose_, &QPushButton::clicked, this, [this] {
        // An empty path means the user cancelled, and then onChoose is not called.
        const QString path = chooser_ ? chooser_(this) : QString();
        if (!path.isEmpty() && bar_.onChoose) bar_.onChoose(path.toStdString());
    });
    // Gives the widgets a consistent look from the default bar_ before the first setBar().
    applyLook();
}

QString PDBStatusBarWidget::openPanelMessage() const {
    return QString::fromStdString(localizedFormat("pdb_open_panel_message", {bar_.expectedFileName}));
}

void PDBStatusBarWidget::setBar(const PDBStatusBar& bar) {
    // Compared before bar_ is overwritten. hasBar_ makes the first bar count as a change even when
    // its state equals that of the default bar_.
    const bool changed = !hasBar_ || !(bar.state == bar_.state);
    bar_ = bar;
    hasBar_ = true;
    if (changed) {
        pulse_->stop();
        step_ = 0;
        // A pulsing state starts highlighted at once; the timer first alters that after one
        // interval.
        highlighted_ = PDBStatusBar::pulses(bar_.state);
        if (highlighted_) pulse_->start();
    }
    // Runs for an unchanged state too, because other parts of the bar, such as the expected file
    // name, may differ.
    applyLook();
}

void PDBStatusBarWidget::pulseStep() {
    // Takes the step number before the increment: the first timeout passes 0 and the last passes
    // pulseSteps - 1, after which the timer stops. Reduced motion is read here, so switching it
    // takes effect at the next step.
    highlighted_ = PDBStatusBar::highlightAfterStep(step_, reduceMotion_);
    if (++step_ >= PDBStatusBar::pulseSteps) pulse_->stop();
    applyLook();
}

void PDBStatusBarWidget::applyLook() {
    using Icon = PDBStatusBar::Icon;
    const Icon icon = bar_.icon();
    QString symbol;
    QColor tint;
    switch (icon) {
    case Icon::none:
    case Icon::spinner: break;
    case Icon::checkmark: symbol = QStringLiteral("checkmark.circle"); tint = green; break;
    case Icon::question: symbol = QStringLiteral("questionmark.circle"); tint = highlighted_ ? red : orange; break;
    case Icon::warning: symbol = QStringLiteral("exclamationmark.triangle"); tint = highlighted_ ? red : orange; break;
    }
    QIcon image = symbol.isEmpty() ? QIcon() : symbolIcon(symbol);
    // When no symbol icon is found, a standard icon of the current style stands in; question and
    // warning then share one picture and differ only by message.
    if (image.isNull() && !symbol.isEmpty())
        image = style()->standardIcon(icon == Icon::checkmark ? QStyle::SP_DialogApplyButton
                                                              : QStyle::SP_MessageBoxWarning);
    icon_->setPixmap(image.isNull() ? QPixmap() : tinted(image, tint));
    icon_->setVisible(!symbol.isEmpty());
    spinner_->setVisible(icon == Icon::spinner);
    message_->setText(QString::fromStdString(bar_.message()));
    // The red text needs both the highlight and a bar that offers a choice; the empty style sheet
    // restores the normal colour between blinks.
    message_->setStyleSheet(highlighted_ && bar_.offersChoose() ? colored(red) : QString());
    choose_->setVisible(bar_.offersChoose());
}

} // namespace kx
