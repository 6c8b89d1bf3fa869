/*
 * Builds the disk window's row of controls and keeps it in step with the session. Clicks call
 * session operations, flip a shared observable or run one of the given actions; they do not
 * restyle the controls themselves. The observables then notify, and refresh() sets the state of
 * the whole bar again, while changes to bitmap settings take the shorter way through
 * refreshBitmapSettings(). Controls with a caption sit in a small container, so hiding one means
 * hiding its parent widget. refresh() has to tolerate being entered again, since asking for the
 * analyzer can itself cause a notification.
 */
#include "diskwindow/DiskControlBar.h"

#include "diskwindow/DiskBitmapScreen.h"
#include "diskwindow/DiskOffsetSteppers.h"
#include "diskwindow/DiskWindowTexts.h"
#include "filewindow/BitmapSettingsControls.h"
#include "filewindow/ControlRowParts.h"
#include "executables/MachOConstants.h"
#include "platform/FlowLayout.h"
#include "platform/LabeledPicker.h"
#include "platform/ThemeIcons.h"
#include "platform/ToolbarSegmentButton.h"
#include "propertygrid/PropertyGridStyle.h"
#include "session/DiskSession.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace kx {
namespace {

// The modes the picker offers, in its order; the ISO finder has its own button.
constexpr DisplayMode kPickerModes[] = {DisplayMode::hex, DisplayMode::bitmap, DisplayMode::structure};
// The disassemble button's blue plate: 0.12 and, on a code screen, 0.35 opaque.
constexpr int kPlateAlpha = 31;
// The alpha channel runs from 0 to 255: 0.12 × 255 = 30.6 gives 31, and 0.35 × 255 = 89.25 gives
// 89.
constexpr int kCodeScreenPlateAlpha = 89;

// The fallback text is used only when the theme has no such symbol, so a button is not left blank.
// helpKey may be null, which leaves the button without a tooltip.
QToolButton* iconButton(const char* symbol, const QString& fallback, const char* helpKey, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    const QIcon icon = symbolIcon(QString::fromLatin1(symbol));
    if (icon.isNull())
        button->setText(fallback);
    else
        button->setIcon(icon);
    if (helpKey) button->setToolTip(uiText(helpKey));
    return button;
}

// A control under a caption line (one space when it has none), so that the
// bar's controls line up.
QWidget* captioned(const QString& caption, QWidget* control, QWidget* parent) {
    return captionedControl(caption.isEmpty() ? QStringLiteral(" ") : caption, control, parent);
}

// Takes the widgets over from the parent they were created with and lays them out in the order of
// the list.
QWidget* row(std::initializer_list<QWidget*> widgets, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    for (QWidget* widget : widgets) {
        widget->setParent(box);
        layout->addWidget(widget);
    }
    return box;
}

// A disabled navigation arrow is drawn at this opacity.
constexpr double kDisabledArrowOpacity = 0.3;

// The symbol in one colour, and fainter for its disabled state.
QIcon tintedIcon(const QIcon& symbol, QColor color, QSize size) {
    QIcon icon;
    for (const auto& [mode, opacity] : {std::pair{QIcon::Normal, 1.0}, std::pair{QIcon::Disabled, kDisabledArrowOpacity}}) {
        // Both variants are stored in the one icon, and Qt picks by the button's state. Enabling
        // or disabling an arrow therefore needs no new tinting.
        icon.addPixmap(tintedSymbolPixmap(symbol, size, PropertyGridStyle::withAlpha(color, opacity)), mode);
    }
    return icon;
}

// Draws an arrow button's symbol, or its text where the theme has none, in the colour.
void tintArrow(QToolButton* button, const char* symbol, QColor color) {
    const QIcon icon = symbolIcon(QString::fromLatin1(symbol));
    if (!icon.isNull()) button->setIcon(tintedIcon(icon, color, button->iconSize()));
    const QString rgb = QStringLiteral("%1, %2, %3").arg(color.red()).arg(color.green()).arg(color.blue());
    // The first arg fills both places marked %1 with the colour and the second fills %2 with the
    // opacity. For the colour 10, 20, 30 the disabled rule becomes rgba(10, 20, 30, 0.3).
    button->setStyleSheet(QStringLiteral("QToolButton { color: rgb(%1); } QToolButton:disabled { color: rgba(%1, %2); }")
                              .arg(rgb)
                              .arg(kDisabledArrowOpacity));
}

// An open button: its symbol in blue on a faint blue plate of 28 by 24.
void plateOpenButton(QToolButton* button, const char* symbol, QColor blue) {
    // Only the tinted icon remains from this call, because the style sheet it sets is replaced at
    // the end of this function.
    tintArrow(button, symbol, blue);
    // Its text, where the theme has no symbol, decides the width in the font in use.
    if (button->icon().isNull()) {
        // A minimum and not a fixed size: a longer text widens the button past 28, and the Fixed
        // policy holds it at the size its content asks for.
        button->setMinimumSize(28, 24);
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    } else {
        button->setFixedSize(28, 24);
    }
    button->setStyleSheet(QStringLiteral("QToolButton { color: rgb(%1, %2, %3); background: rgba(%1, %2, %3, %4); "
                                         "border: none; border-radius: 6px; }")
                              .arg(blue.red())
                              .arg(blue.green())
                              .arg(blue.blue())
                              .arg(kPlateAlpha));
}

// False when the session has no current screen, and also on a hexJump screen, though that one
// counts as a code screen for the mode picker.
bool onCodeScreen(const DiskSession& session) {
    const auto screen = session.currentScreen();
    return screen && screen->kind.kindCase() == DiskScreenKind::Case::disassembly;
}

} // namespace

DiskControlBar::DiskControlBar(DiskSession& session, Observable<bool>& showsErrorSearch,
                               Observable<bool>& showsDataInspector, Actions actions, QWidget* parent)
    : QWidget(parent),
      session_(session),
      showsErrorSearch_(showsErrorSearch),
      actions_(std::move(actions)),
      showsDataInspector_(showsDataInspector),
      bitmapLayout_(session.hexSettings, [this] {
          // Looks at bitmapScreen_ on each call, so the size follows whatever setBitmapScreen set
          // last; without a screen it is 0 bytes.
          return bitmapScreen_ ? static_cast<std::int64_t>(bitmapScreen_->windowData().size()) : std::int64_t{0};
      }) {
    auto* flow = new FlowLayout(16, 8, this);
    flow->setContentsMargins(10, 10, 10, 10);

    back_ = iconButton("arrow.backward", QStringLiteral("←"), "nav_back_help", this);
    forward_ = iconButton("arrow.forward", QStringLiteral("→"), "nav_forward_help", this);
    up_ = iconButton("arrow.up", QStringLiteral("↑"), "nav_up_help", this);
    // Qt does not fire the shortcut of a disabled or hidden button, so the states set in refresh()
    // govern the keys too. Ctrl+Up, for example, acts only in the ISO finder.
    back_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Left));
    forward_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Right));
    up_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Up));
    connect(back_, &QToolButton::clicked, this, [this] { session_.goBack(); });
    connect(forward_, &QToolButton::clicked, this, [this] { session_.goForward(); });
    connect(up_, &QToolButton::clicked, this, [this] {
        // Going up is a step back in the history, allowed only when the session says that this
        // step leads up.
        if (session_.canNavigateUp()) session_.goBack();
    });
    flow->addWidget(captioned(uiText("navigation_caption"), row({back_, forward_, up_}, this), this));

    auto* openFile = iconButton("doc.fill", uiText("open_file_button"), "open_file_help", this);
    auto* openDisk = iconButton("externaldrive.fill", uiText("open_disk_button"), "open_disk_help", this);
    const QColor blue = PropertyGridStyle::named(PropertyColor::Named::systemBlue, palette());
    plateOpenButton(openFile, "doc.fill", blue);
    plateOpenButton(openDisk, "externaldrive.fill", blue);
    connect(openFile, &QToolButton::clicked, this, [this] {
        // An action may be left empty, and calling an empty std::function throws, hence the test
        // here and in the two other handlers that use actions_.
        if (actions_.openFile) actions_.openFile();
    });
    connect(openDisk, &QToolButton::clicked, this, [this] {
        if (actions_.openDisk) actions_.openDisk();
    });
    flow->addWidget(captioned(uiText("open_caption"), row({openFile, openDisk}, this), this));

    QStringList modeTitles;
    // The titles are made in the order of kPickerModes, so a picker index is also an index into
    // that array. onChosen and refresh() both rely on this.
    for (DisplayMode mode : kPickerModes)
        modeTitles << uiText(mode == DisplayMode::hex      ? "display_mode_hex"
                             : mode == DisplayMode::bitmap ? "display_mode_bitmap"
                                                           : "display_mode_structure");
    modes_ = new LabeledPicker(uiText("display_mode_caption"), modeTitles, this);
    modes_->onChosen = [this](int index) {
        // Keeps an index outside the array, such as the -1 used for no selection, from being read
        // as a mode.
        if (index < 0 || index >= static_cast<int>(std::size(kPickerModes))) return;
        // The structure of a code screen is the screen it was opened from.
        const auto screen = session_.currentScreen();
        const auto kind = screen ? screen->kind.kindCase() : DiskScreenKind::Case::node;
        // On a disassembly or hexJump screen, choosing structure leaves the code screens and
        // returns without switching the mode. A missing screen counts as a node, so there the
        // choice goes to switchDisplayMode like the others.
        if (kPickerModes[index] == DisplayMode::structure &&
            (kind == DiskScreenKind::Case::disassembly || kind == DiskScreenKind::Case::hexJump)) {
            session_.code().leaveCodeScreens();
            return;
        }
        session_.switchDisplayMode(kPickerModes[index]);
    };
    disassemble_ = iconButton("cpu", uiText("disassemble_menu_item"), "disassemble_toolbar_help", this);
    connect(disassemble_, &QToolButton::clicked, this, [this] {
        const auto screen = session_.currentScreen();
        // On a disassembly screen the click does nothing, so repeated clicks do not open the entry
        // point again.
        if (!screen || screen->kind.kindCase() != DiskScreenKind::Case::disassembly) session_.code().openEntryPoint();
    });
    auto* modesRow = new QWidget(this);
    auto* modesLayout = new QHBoxLayout(modesRow);
    modesLayout->setContentsMargins(0, 0, 0, 0);
    modesLayout->setSpacing(8);
    modesLayout->addWidget(modes_, 0, Qt::AlignBottom);
    modesLayout->addWidget(disassemble_, 0, Qt::AlignBottom);
    modes_->setParent(modesRow);
    disassemble_->setParent(modesRow);
    flow->addWidget(modesRow);

    errorSearch_ = new ToolbarSegmentButton(uiText("error_search_toggle_label"), QColor(Qt::red), this);
    errorSearch_->setToolTip(uiText("error_search_help"));
    // Writes only the shared value. The button's active look follows from the subscription to it,
    // so it is also right when the value is changed elsewhere.
    connect(errorSearch_, &ToolbarSegmentButton::clicked, this,
            [this] { showsErrorSearch_.set(!showsErrorSearch_.get()); });
    flow->addWidget(captioned({}, errorSearch_, this));

    isoFinder_ = new ToolbarSegmentButton(uiText("iso_finder_view_button"), QColor(Qt::darkGreen), this);
    connect(isoFinder_, &ToolbarSegmentButton::clicked, this, [this] { session_.showISORootForFinder(); });
    // The container made by captioned() holds the caption line and the button together. refresh()
    // hides that container, since hiding the button alone would leave an empty caption in the row.
    flow->addWidget(captioned({}, isoFinder_, this));

    inspector_ = new ToolbarSegmentButton(uiText("data_inspector_toggle_label"), palette().color(QPalette::Highlight), this);
    inspector_->setToolTip(uiText("data_inspector_help"));
    connect(inspector_, &ToolbarSegmentButton::clicked, this,
            [this] { showsDataInspector_.set(!showsDataInspector_.get()); });
    flow->addWidget(captioned({}, inspector_, this));
    slices_ = new QToolButton(this);
    slices_->setToolTip(uiText("slice_menu_help"));
    slices_->setPopupMode(QToolButton::InstantPopup);
    slices_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // This one menu stays for the life of the button; refreshSliceMenu() empties and refills it.
    slices_->setMenu(new QMenu(slices_));
    flow->addWidget(captioned(uiText("slice_menu_label"), slices_, this));

    loading_ = new QWidget(this);
    auto* loadingLayout = new QHBoxLayout(loading_);
    loadingLayout->setContentsMargins(0, 0, 0, 0);
    auto* spinner = new QProgressBar(loading_);
    // An equal minimum and maximum of 0 makes the bar a busy indicator without a percentage.
    spinner->setRange(0, 0);
    spinner->setMaximumWidth(40);
    loadingLayout->addWidget(spinner);
    loadingLayout->addWidget(new QLabel(uiText("loading_label"), loading_));
    flow->addWidget(loading_);

    steppers_ = new DiskOffsetSteppers(session_, this);
    flow->addWidget(steppers_);
    bitmap_ = std::make_unique<BitmapSettingsControls>(bitmapLayout_, this);
    // The controls are added one by one and not as a group, so the flow layout can wrap between
    // them.
    for (QWidget* item : bitmap_->items()) flow->addWidget(item);

    auto* status = new QWidget(this);
    auto* statusLayout = new QVBoxLayout(status);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLayout->setSpacing(4);
    size_ = new QLabel(status);
    size_->setForegroundRole(QPalette::PlaceholderText);
    lock_ = new QToolButton(status);
    lock_->setAutoRaise(true);
    connect(lock_, &QToolButton::clicked, this, [this] {
        if (actions_.toggleLock) actions_.toggleLock();
    });
    lockError_ = new QLabel(status);
    lockError_->setWordWrap(true);
    lockError_->setMaximumWidth(360);
    lockError_->setStyleSheet(QStringLiteral("color: red;"));
    statusLayout->addWidget(size_);
    statusLayout->addWidget(lock_);
    statusLayout->addWidget(lockError_);
    flow->addWidget(status);

    hexTitle_ = new QLabel(this);
    hexTitle_->setForegroundRole(QPalette::PlaceholderText);
    flow->addWidget(hexTitle_);

    // One handler serves many observables: it ignores the value it is given and reads everything
    // again, so the order of notifications does not matter to the final state.
    auto update = [this](const auto&) { refresh(); };
    subscriptions_.push_back(session_.history.subscribe(update));
    subscriptions_.push_back(session_.currentIndex.subscribe(update));
    subscriptions_.push_back(session_.hexSettings.displayMode.subscribe(update));
    subscriptions_.push_back(session_.source.subscribe(update));
    subscriptions_.push_back(session_.sourceTitle.subscribe(update));
    subscriptions_.push_back(session_.rootNode.subscribe(update));
    subscriptions_.push_back(session_.isLoading.subscribe(update));
    subscriptions_.push_back(session_.isUnlockedForEditing.subscribe(update));
    subscriptions_.push_back(session_.isChangingEditingLock.subscribe(update));
    subscriptions_.push_back(session_.editingLockError.subscribe(update));
    subscriptions_.push_back(session_.isApplyingEdits.subscribe(update));
    // Only the start and end of a copy change the bar, not each step of its progress.
    imaging_ = session_.imaging().imagingProgress.get().has_value();
    subscriptions_.push_back(session_.imaging().imagingProgress.subscribe([this](const auto& progress) {
        // imaging_ remembers whether a copy was running. Going from no value to 0.1 refreshes the
        // bar, 0.1 to 0.2 does not, and losing the value at the end refreshes it again.
        if (progress.has_value() == imaging_) return;
        imaging_ = progress.has_value();
        refresh();
    }));
    subscriptions_.push_back(session_.hex().currentHexTitle.subscribe(update));
    // Set last when an analyzer is built, so a refresh from here finds it built.
    subscriptions_.push_back(session_.code().cachedAnalyzer.subscribe(update));
    subscriptions_.push_back(showsErrorSearch_.subscribe(update));
    subscriptions_.push_back(showsDataInspector_.subscribe(update));
    // These settings affect the bitmap controls alone, so the rest of the bar is left as it is.
    auto bitmapChanged = [this](const auto&) { refreshBitmapSettings(); };
    auto& s = session_.hexSettings;
    subscriptions_.push_back(s.bitmapPixelFormat.subscribe(bitmapChanged));
    subscriptions_.push_back(s.bitmapRowAlignment.subscribe(bitmapChanged));
    subscriptions_.push_back(s.bitmapWidth.subscribe(bitmapChanged));
    subscriptions_.push_back(s.bitmapHeight.subscribe(bitmapChanged));
    subscriptions_.push_back(s.bitmapZoom.subscribe(bitmapChanged));
    subscriptions_.push_back(s.bitmapFlipVertical.subscribe(bitmapChanged));
    // Comes last, since refresh() touches nearly all the widgets made above and would meet unset
    // pointers earlier.
    refresh();
}

DiskControlBar::~DiskControlBar() = default;

// Accepts null, for when there is no bitmap screen. Assigning bitmapWindow_ replaces the
// subscription to the previous screen, and the controls are refreshed at once because the window
// size they read may have changed.
void DiskControlBar::setBitmapScreen(DiskBitmapScreen* screen) {
    bitmapScreen_ = screen;
    bitmapWindow_ = screen ? screen->windowRevision().subscribe([this](const auto&) { refreshBitmapSettings(); })
                           : Subscription();
    refreshBitmapSettings();
}

void DiskControlBar::refreshBitmapSettings() {
    // The argument tells the controls whether the bitmap mode is on; this is called in the other
    // modes as well.
    bitmap_->refresh(session_.hexSettings.displayMode.get() == DisplayMode::bitmap);
}

void DiskControlBar::refreshSliceMenu() {
    const auto entries = session_.code().sliceMenuEntries();
    // With fewer than two slices there is nothing to choose, so the button and its caption are
    // both hidden.
    slices_->parentWidget()->setVisible(entries.size() >= 2);
    const std::string selected = session_.code().selectedSliceTitle().value_or("");
    slices_->setText(QString::fromStdString(selected));
    QMenu* menu = slices_->menu();
    // Clearing comes before the early return, so that entries of a previous executable do not stay
    // in the hidden menu.
    menu->clear();
    if (entries.size() < 2) return;
    for (const MachOSlice& slice : entries) {
        // The current slice is recognised by its text, not by its position, so this name must be
        // formed the same way as the one from selectedSliceTitle(). Slices with equal names would
        // all be checked.
        const std::string title = cpuTypeName(slice.cpuType, slice.cpuSubtype);
        QAction* item = menu->addAction(QString::fromStdString(title));
        item->setCheckable(true);
        item->setChecked(title == selected);
        // Later: the choice rebuilds this menu, and with it the item being triggered.
        connect(item, &QAction::triggered, this, [this, slice] {
            // The slice is captured by value because entries is gone when the call runs. With this
            // as the context object, Qt drops the queued call if the bar is destroyed first.
            QMetaObject::invokeMethod(this, [this, slice] { session_.code().selectSlice(slice); }, Qt::QueuedConnection);
        });
    }
}

// The refusals are tested one after another and the first that applies decides. It reads only the
// session, so the answer holds for the moment of the call; refresh() asks again when one of the
// observed values changes.
bool DiskControlBar::lockButtonEnabled(const DiskSession& session) {
    const auto& source = session.source.get();
    // Without a source, or with one that cannot be written, there is nothing to unlock.
    if (!source || !source->isWritable()) return false;
    // Nothing changes the lock while edits are written or the disk unmounts.
    if (session.isApplyingEdits.get() || session.isChangingEditingLock.get()) return false;
    // Nor while the disk is copied into an image: the copy reads the source it would swap.
    if (session.imaging().imagingProgress.get()) return false;
    // The system's own disk is never unlocked.
    const auto& device = session.device();
    // An unlocked source can be locked again even on the boot disk. A source without a device,
    // such as an image, passes too, because the part in brackets is then false.
    return session.isUnlockedForEditing.get() || !(device && device->isBootDisk);
}

// Sets each control from the present state and keeps no record of what changed, so running it
// twice in a row gives the same bar.
void DiskControlBar::refresh() {
    // First: building the analyzer notifies, and the refresh that causes runs before the rest of this one.
    const bool hasAnalyzer = session_.code().currentAnalyzer() != nullptr;
    const bool codeScreen = onCodeScreen(session_);
    const auto index = session_.currentIndex.get();
    // Signed, so that an empty history gives a last index of -1 and not a huge unsigned number,
    // which would enable the forward arrow.
    const auto count = static_cast<std::int64_t>(session_.history.get().size());
    const DisplayMode mode = session_.hexSettings.displayMode.get();
    back_->setEnabled(index > 0);
    // With three entries, index 2 turns forward off (2 < 2 fails) and back on; index 0 does the
    // opposite. A single entry turns both off.
    forward_->setEnabled(index < count - 1);
    up_->setVisible(mode == DisplayMode::isoFinder);
    up_->setEnabled(session_.canNavigateUp());
    // Green while the ISO finder is shown, blue otherwise.
    const QColor arrows = PropertyGridStyle::named(
        mode == DisplayMode::isoFinder ? PropertyColor::Named::systemGreen : PropertyColor::Named::systemBlue, palette());
    // The pixmaps and style sheets are made again only when the colour differs from the last one
    // used, not on each refresh.
    if (arrows != arrowColor_) {
        arrowColor_ = arrows;
        tintArrow(back_, "arrow.backward", arrows);
        tintArrow(forward_, "arrow.forward", arrows);
        tintArrow(up_, "arrow.up", arrows);
    }

    // Stays -1 when the mode is not in the picker, as with the ISO finder, and the picker then
    // shows no choice.
    int selected = -1;
    for (std::size_t i = 0; i < std::size(kPickerModes); ++i)
        if (kPickerModes[i] == mode) selected = static_cast<int>(i);
    // No mode looks chosen on a code screen.
    modes_->setSelectedIndex(codeScreen ? -1 : selected);
    disassemble_->setVisible(hasAnalyzer);
    disassemble_->setProperty("highlighted", codeScreen);
    // A stronger blue plate while a code screen is shown.
    disassemble_->setStyleSheet(QStringLiteral("QToolButton { background: rgba(0, 122, 255, %1); border-radius: 6px; }")
                                    .arg(codeScreen ? kCodeScreenPlateAlpha : kPlateAlpha));
    refreshSliceMenu();
    errorSearch_->setActive(showsErrorSearch_.get());
    const auto& root = session_.rootNode.get();
    // Offered only when the root node is an ISO 9660 volume; without a root node the button stays
    // hidden.
    isoFinder_->parentWidget()->setVisible(root && root->kind.kindCase() == DiskPartitionNodeKind::Case::iso9660);
    isoFinder_->setActive(mode == DisplayMode::isoFinder);
    inspector_->parentWidget()->setVisible(mode == DisplayMode::hex);
    inspector_->setActive(showsDataInspector_.get());
    refreshBitmapSettings();

    const bool loading = session_.isLoading.get();
    const auto& source = session_.source.get();
    loading_->setVisible(loading);
    QString sizeText = QString::fromStdString(session_.sourceTitle.get());
    // The size follows the title in brackets and is left out when it is 0. Without a title the
    // label can still show the size alone.
    if (source && source->totalByteCount() != 0)
        sizeText += QStringLiteral(" (%1)").arg(QString::fromStdString(binaryByteCountText(source->totalByteCount())));
    size_->setText(sizeText);
    size_->setVisible(!loading && !sizeText.isEmpty());

    const bool unlocked = session_.isUnlockedForEditing.get();
    // Hidden during a load and when there is no source; where it is visible, lockButtonEnabled()
    // decides whether it can be clicked.
    lock_->setVisible(!loading && source);
    const QIcon icon = symbolIcon(QString::fromLatin1(unlocked ? "lock.open.fill" : "lock.fill"));
    lock_->setIcon(icon);
    // The text is cleared when an icon exists and set when it does not, and the button style below
    // follows the same test, so exactly one of them is shown.
    lock_->setText(icon.isNull() ? uiText(unlocked ? "disk_unlocked_label" : "disk_locked_label") : QString());
    lock_->setToolButtonStyle(icon.isNull() ? Qt::ToolButtonTextOnly : Qt::ToolButtonIconOnly);
    lock_->setStyleSheet(unlocked ? QStringLiteral("color: red;") : QString());
    lock_->setEnabled(lockButtonEnabled(session_));
    const auto& device = session_.device();
    // The boot disk's help appears only while it is locked, the case that lockButtonEnabled()
    // refuses. Otherwise the text describes what a click would do: lock when unlocked, unlock when
    // locked.
    lock_->setToolTip(uiText(device && device->isBootDisk && !unlocked ? "device_unlock_boot_disk_blocked_help"
                             : unlocked                               ? "disk_lock_help"
                                                                      : "disk_unlock_help"));
    const auto& lockError = session_.editingLockError.get();
    lockError_->setText(lockError ? QString::fromStdString(*lockError) : QString());
    // Depends on the error alone, so a message stays visible until the session clears it, even
    // while the lock button is hidden.
    lockError_->setVisible(lockError.has_value());

    const std::string& hexTitle = session_.hex().currentHexTitle.get();
    hexTitle_->setText(QString::fromStdString(hexTitle));
    // The title belongs to the hex view; in another mode the label keeps its text but is hidden.
    hexTitle_->setVisible(mode == DisplayMode::hex && !hexTitle.empty());
    // Texts and visibility have changed the space the bar needs, so the parent's layout is told to
    // ask for its size again.
    updateGeometry();
}

} // namespace kx
