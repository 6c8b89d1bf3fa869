/*
 * Builds a card for one disk: a clickable header with a lock button, an optional error line, and a
 * bar with one button per partition. The constructor creates the widgets and measures each
 * partition's text once; after that, a resize only recomputes the geometry of the blocks. Clicks
 * go out through the callbacks in the actions, and the card changes nothing on the disk itself.
 * The lock state is fixed at construction, so showing another state takes a new card.
 */
#include "diskwindow/DiskDeviceCard.h"

#include "diskwindow/DiskWindowPrompts.h"
#include "diskwindow/DiskWindowTexts.h"
#include "platform/ThemeIcons.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace kx {
namespace {

constexpr int kBarHeight = 64;
// Equals the left and right margins of 6 that the constructor gives each block's layout; change
// them together.
constexpr double kBlockPadding = 12;  // both sides together
constexpr double kTextSlack = 2;

// Must match the bold 11px name in the block's HTML, since block minimums are measured with this
// font. It is built on the first call and then kept, so a later change of the application font is
// not picked up.
const QFont& labelFont() {
    static const QFont font = [] {
        QFont made;
        made.setPixelSize(11);
        made.setBold(true);
        return made;
    }();
    return font;
}

// Counterpart for the 10px size and filesystem lines of a block.
const QFont& detailFont() {
    static const QFont font = [] {
        QFont made;
        made.setPixelSize(10);
        return made;
    }();
    return font;
}

// Rounds up and adds the slack so that a label is not cut by a fraction of a pixel: an advance of
// 40.3 gives 41 + 2 = 43. Empty text needs no room and gets no slack.
double textWidth(const QFont& font, const QString& text) {
    if (text.isEmpty()) return 0;
    return std::ceil(QFontMetricsF(font).horizontalAdvance(text)) + kTextSlack;
}

// A scheme other than these two is shown under its raw name.
QString schemeName(const std::string& scheme) {
    if (scheme == "gpt") return QStringLiteral("GPT");
    if (scheme == "dos") return QStringLiteral("MBR");
    return QString::fromStdString(scheme);
}

QString sizeText(std::uint64_t bytes) { return QString::fromStdString(binaryByteCountText(bytes)); }

} // namespace

// The device and the actions are moved into members, so the body must read device_ and actions_,
// not the emptied parameters.
DiskDeviceCard::DiskDeviceCard(DiskDevice device, bool isUnlockedForWriting, bool isChangingLock, QString lockError,
                               Actions actions, QWidget* parent)
    : QFrame(parent), device_(std::move(device)), unlocked_(isUnlockedForWriting), actions_(std::move(actions)) {
    // The style sheet below selects by this name, which keeps the border on the card and off its
    // child widgets.
    setObjectName(QStringLiteral("diskDeviceCard"));
    setStyleSheet(
        unlocked_ ? QStringLiteral("#diskDeviceCard { border: 4px solid red; border-radius: 6px; }")
                  : QStringLiteral("#diskDeviceCard { border: 1px solid rgba(128,128,128,80); border-radius: 6px; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* headerRow = new QWidget(this);
    auto* headerLayout = new QHBoxLayout(headerRow);
    headerLayout->setContentsMargins(0, 0, 10, 0);
    header_ = new QPushButton(headerRow);
    header_->setFlat(true);
    header_->setToolTip(uiText("whole_disk_jump_help"));
    header_->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 6px 10px; "
                                          "background-color: rgba(255, 220, 0, 64); border: none; }"));
    // A push button does not render rich text, so a label laid over it carries the HTML. Names are
    // escaped because they may contain markup characters, and both go into one arg call so that a
    // "%2" inside a name is not replaced.
    QString headerText = QStringLiteral("<b>%1</b>  <span style='color:gray'>%2</span>")
                             .arg(displayName(device_).toHtmlEscaped(), detailLine(device_).toHtmlEscaped());
    auto* headerLabel = new QLabel(headerText, header_);
    // Lets clicks on the text reach the button underneath.
    headerLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* headerLabelLayout = new QHBoxLayout(header_);
    headerLabelLayout->setContentsMargins(10, 6, 10, 6);
    headerLabelLayout->addWidget(headerLabel);
    if (device_.isBootDisk) {
        auto* boot = new QLabel(QStringLiteral("⚠ ") + uiText("boot_disk_label"), header_);
        boot->setStyleSheet(QStringLiteral("color: darkorange;"));
        boot->setAttribute(Qt::WA_TransparentForMouseEvents);
        headerLabelLayout->addStretch(1);
        headerLabelLayout->addWidget(boot);
    }
    // The button's own size hint ignores the label inside it; the 12 is the top and bottom margin
    // of 6 each.
    header_->setMinimumHeight(headerLabel->sizeHint().height() + 12);
    connect(header_, &QPushButton::clicked, this, [this] {
        if (actions_.selectWholeDisk) actions_.selectWholeDisk();
    });
    headerLayout->addWidget(header_, 1);

    lock_ = new QToolButton(headerRow);
    lock_->setAutoRaise(true);
    const QIcon icon = symbolIcon(QString::fromLatin1(unlocked_ ? "lock.open.fill" : "lock.fill"));
    if (icon.isNull())
        lock_->setText(uiText(unlocked_ ? "disk_unlocked_label" : "disk_locked_label"));
    else
        lock_->setIcon(icon);
    if (unlocked_) lock_->setStyleSheet(QStringLiteral("color: red;"));
    // The system's own disk is never unlocked; nothing changes while an unmount runs.
    lock_->setEnabled(!device_.isBootDisk && !isChangingLock);
    lock_->setToolTip(uiText(device_.isBootDisk ? "device_unlock_boot_disk_blocked_help"
                             : unlocked_        ? "disk_lock_help"
                                                : "disk_unlock_help"));
    // Locking acts at once, while unlocking must first be confirmed. Callbacks are tested before
    // use because calling an empty std::function throws.
    connect(lock_, &QToolButton::clicked, this, [this] {
        if (device_.isBootDisk) return;
        if (unlocked_) {
            if (actions_.lockForWriting) actions_.lockForWriting();
            return;
        }
        if (DiskWindowPrompts::shared().confirmOrKeep(
                this, uiFormat("device_unlock_warning_title_format", {displayName(device_).toStdString()}),
                uiText("device_unlock_warning_body"), uiText("action_unlock"), uiText("action_dont_unlock")) &&
            actions_.unlockForWriting)
            actions_.unlockForWriting();
    });
    headerLayout->addWidget(lock_);
    layout->addWidget(headerRow);

    if (!lockError.isEmpty()) {
        auto* error = new QLabel(lockError, this);
        error->setWordWrap(true);
        error->setContentsMargins(10, 2, 10, 2);
        error->setStyleSheet(QStringLiteral("color: red;"));
        layout->addWidget(error);
    }

    // Without partitions bar_ stays null, which layOutBlocks checks on every later resize.
    if (device_.partitions.empty()) {
        auto* none = new QLabel(uiText("no_filesystem_detected_label"), this);
        none->setContentsMargins(10, 10, 10, 10);
        none->setForegroundRole(QPalette::PlaceholderText);
        layout->addWidget(none);
        return;
    }
    bar_ = new QWidget(this);
    bar_->setFixedHeight(kBarHeight);
    layout->addWidget(bar_);
    for (const auto& partition : device_.partitions) {
        auto* block = new QPushButton(bar_);
        block->setToolTip(uiFormat("partition_jump_help_format", {partition.deviceIdentifier}));
        block->setStyleSheet(QStringLiteral("QPushButton { text-align: left; background-color: rgba(0, 122, 255, 46); "
                                            "border: 1px solid rgba(0, 122, 255, 102); padding: 0; }"));
        QString text =
            QStringLiteral("<b style='font-size:11px'>%1</b><br><span style='font-size:10px; color:gray'>%2</span>")
                .arg(QString::fromStdString(partition.displayName).toHtmlEscaped(), sizeText(partition.size));
        if (partition.filesystemName && !partition.filesystemName->empty())
            text += QStringLiteral("<br><span style='font-size:10px; color:gray'>%1</span>")
                        .arg(QString::fromStdString(*partition.filesystemName).toHtmlEscaped());
        auto* label = new QLabel(text, block);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->setAlignment(Qt::AlignTop | Qt::AlignLeft);
        auto* blockLayout = new QVBoxLayout(block);
        blockLayout->setContentsMargins(6, 6, 6, 6);
        blockLayout->addWidget(label);
        // The lambda holds its own copy of the partition, so it does not depend on the loop's
        // reference.
        connect(block, &QPushButton::clicked, this, [this, partition] {
            if (actions_.selectPartition) actions_.selectPartition(partition);
        });
        // The three vectors run in parallel: the same index means the same partition, so they must
        // grow together.
        blocks_.push_back(block);
        // Measured once: a resize only shares the bar out again.
        blockSizes_.push_back(partition.size);
        blockMinimums_.push_back(minimumBlockWidth(partition));
    }
    layOutBlocks();
}

QString DiskDeviceCard::displayName(const DiskDevice& device) {
    if (device.deviceModel && !device.deviceModel->empty()) return QString::fromStdString(*device.deviceModel);
    return QString::fromStdString(device.bsdName);
}

QString DiskDeviceCard::detailLine(const DiskDevice& device) {
    QStringList parts{QString::fromStdString(device.bsdName), sizeText(device.size)};
    if (device.busProtocol && !device.busProtocol->empty()) parts << QString::fromStdString(*device.busProtocol);
    if (!device.partitionScheme.empty()) parts << schemeName(device.partitionScheme);
    return parts.join(QStringLiteral(" · "));
}

// A missing filesystem name counts as width 0, and the padding keeps the result at 12 or more.
double DiskDeviceCard::minimumBlockWidth(const DiskCardPartition& partition) {
    const double widest = std::max(
        {textWidth(labelFont(), QString::fromStdString(partition.displayName)),
         textWidth(detailFont(), sizeText(partition.size)),
         textWidth(detailFont(), QString::fromStdString(partition.filesystemName.value_or("")))});
    return widest + kBlockPadding;
}

// Example: sizes 100 and 900 on a device of 1000, minimums of 50, 301 available. One gap leaves
// 300, the shares 30 and 270 become 50 and 270, and the sum 320 is 20 too wide. Only the second
// block has excess, 220, so the factor is 200/220 and it shrinks to 250. The result, 50 and 250,
// fills the 300.
std::vector<double> DiskDeviceCard::partitionWidths(const std::vector<std::uint64_t>& sizes,
                                                    const std::vector<double>& minimums, std::uint64_t deviceSize,
                                                    double availableWidth) {
    const std::size_t n = sizes.size();
    // Also guards the division by the device size below; the caller gets an empty list.
    if (n == 0 || deviceSize == 0 || minimums.size() != n) return {};
    const double usable = std::max(availableWidth - static_cast<double>(n - 1), 0.0);
    std::vector<double> widths(n);
    for (std::size_t i = 0; i < n; ++i)
        widths[i] = std::max(usable * static_cast<double>(sizes[i]) / static_cast<double>(deviceSize), minimums[i]);
    const double sum = std::accumulate(widths.begin(), widths.end(), 0.0);
    // Widths are not stretched to fill the bar: sizes covering 80% of the device leave about a
    // fifth of it empty at the right.
    if (sum <= usable) return widths;
    double excess = 0;
    for (std::size_t i = 0; i < n; ++i) excess += std::max(widths[i] - minimums[i], 0.0);
    // Every block is already at its minimum, so nothing can shrink and the row overflows the bar.
    if (excess <= 0) return widths;
    // The numerator equals the usable width less the sum of the minimums. It turns negative when
    // the minimums alone do not fit, and the clamp then puts every block at its minimum.
    const double factor = std::max((usable - sum + excess) / excess, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        const double over = std::max(widths[i] - minimums[i], 0.0);
        if (over > 0) widths[i] = minimums[i] + over * factor;
    }
    return widths;
}

void DiskDeviceCard::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    layOutBlocks();
}

void DiskDeviceCard::layOutBlocks() {
    if (!bar_) return;
    // An empty result, as for a device size of 0, gives every block width 0 and hides it below.
    const auto widths = partitionWidths(blockSizes_, blockMinimums_, device_.size, bar_->width());
    double x = 0;
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
        const double width = i < widths.size() ? widths[i] : 0;
        blocks_[i]->setGeometry(static_cast<int>(std::lround(x)), 0, static_cast<int>(std::lround(width)), kBarHeight);
        blocks_[i]->setVisible(width > 0);
        // x stays unrounded so that rounding errors do not add up along the bar; the 1 is the gap
        // that partitionWidths set aside.
        x += width + 1;
    }
}

} // namespace kx
