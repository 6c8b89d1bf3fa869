/*
 * Lists the attached disks as cards and reports one choice through completion_: a disk with an
 * optional partition, an image file, or nothing for Cancel. Listing, unmounting and mounting run
 * in the background, and their results are posted to the main thread, where the state sets change
 * and rebuildCards draws the cards afresh from them. Background steps hold alive_ weakly and check
 * it before they touch a member, because the chooser may close while they run. The destructor
 * mounts nothing, so remountUnmounted has to be called while the picker still exists.
 */
#include "diskwindow/DiskDevicePicker.h"

#include "disk/DiskDeviceEnumerator.h"
#include "diskwindow/APFSCardNames.h"
#include "diskwindow/DiskDeviceCard.h"
#include "diskwindow/DiskRemount.h"
#include "diskwindow/DiskWindowPrompts.h"
#include "diskwindow/DiskWindowServices.h"
#include "diskwindow/DiskWindowTexts.h"
#include "foundation/Executor.h"
#include "platform/ThemeIcons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace kx {
namespace {

// Unmounts the disk's volumes (not lazily: the disk is written later) and
// answers why it must stay locked, or nothing. A disk that stays in use is
// mounted again as it was.
std::optional<std::string> unmountForWriting(DiskUtility& utility, const std::string& name) {
    // The outer catch also covers deviceUses: if the uses can't be read, the error text is the
    // answer and the disk stays locked.
    try {
        // A failed unmount does not decide the outcome by itself. Its message is kept, and the
        // list of uses read afterwards decides: with no use left the disk may be unlocked even
        // though unmountDisk threw.
        std::optional<std::string> failure;
        try {
            utility.unmountDisk(name, false);
        } catch (const DiskEnumerationError& error) {
            failure = error.message();
        }
        const auto uses = utility.deviceUses(name);
        if (uses.empty()) return std::nullopt;
        // Why a volume did not come back is logged; the refusal is what the card shows.
        (void)mountAgainReportingFailure(utility, name);
        // Two uses, /dev/sdb1 and /dev/sdb2, with the failure "busy" give "busy (/dev/sdb1,
        // /dev/sdb2)". Without a failure message the paths alone are the reason.
        std::string paths;
        for (const auto& use : uses) paths += (paths.empty() ? "" : ", ") + use.devicePath;
        return failure ? *failure + " (" + paths + ")" : paths;
    } catch (const DiskEnumerationError& error) {
        return error.message();
    }
}

} // namespace

DiskDevicePicker::DiskDevicePicker(DiskWindowServices& services,
                                   std::function<void(std::optional<Selection>)> completion, QWidget* parent)
    : QWidget(parent), services_(services), completion_(std::move(completion)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);

    auto* header = new QHBoxLayout;
    auto* title = new QLabel(uiText("disk_picker_title"), this);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    header->addWidget(title);
    header->addStretch(1);
    refresh_ = new QPushButton(uiText("action_refresh"), this);
    refresh_->setToolTip(uiText("disk_picker_refresh_help"));
    connect(refresh_, &QPushButton::clicked, this, [this] { reloadDevices(); });
    header->addWidget(refresh_);
    auto* more = new QToolButton(this);
    more->setIcon(symbolIcon(QStringLiteral("ellipsis.circle")));
    // A theme without this symbol would leave the button blank, so a character stands in for it.
    if (more->icon().isNull()) more->setText(QString(QChar(0x22EF)));
    more->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(more);
    virtualDevices_ = menu->addAction(uiText("disk_picker_show_virtual_devices"));
    virtualDevices_->setCheckable(true);
    // The choice outlives the chooser: a loop device chosen once is listed next time.
    virtualDevices_->setChecked(services_.settings.boolValue(showsVirtualDevicesKey, false));
    // Connected only after the stored value is set. Otherwise restoring a checked box would start
    // a listing here, before error_, list_ and the other widgets that rebuildCards uses exist.
    connect(virtualDevices_, &QAction::toggled, this, [this](bool on) { setShowsVirtualDevices(on); });
    more->setMenu(menu);
    header->addWidget(more);
    layout->addLayout(header);

    image_ = new QPushButton(uiText("disk_picker_choose_image_button"), this);
    image_->setStyleSheet(QStringLiteral("text-align: left; padding: 4px 8px;"));
    connect(image_, &QPushButton::clicked, this, [this] {
        // A file dialog that returns no path calls nothing, so the chooser stays open.
        if (auto path = DiskWindowPrompts::shared().chooseImageFile(window()))
            completion_(Selection{std::filesystem::path(path->toStdString())});
    });
    layout->addWidget(image_);

    auto* explanation = new QLabel(uiText("disk_picker_explanation"), this);
    explanation->setWordWrap(true);
    explanation->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(explanation);
    error_ = new QLabel(this);
    error_->setWordWrap(true);
    error_->setStyleSheet(QStringLiteral("color: red;"));
    layout->addWidget(error_);
    loadingLabel_ = new QLabel(uiText("disk_picker_loading_label"), this);
    loadingLabel_->setAlignment(Qt::AlignCenter);
    // Keeps the space from collapsing while the card list is hidden during a listing.
    loadingLabel_->setMinimumHeight(220);
    layout->addWidget(loadingLabel_);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_ = new QWidget(scroll);
    listLayout_ = new QVBoxLayout(list_);
    listLayout_->setContentsMargins(0, 0, 0, 0);
    listLayout_->setSpacing(10);
    scroll->setWidget(list_);
    layout->addWidget(scroll, 1);

    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    cancel_ = new QPushButton(uiText("action_cancel"), this);
    connect(cancel_, &QPushButton::clicked, this, [this] { completion_(std::nullopt); });
    footer->addWidget(cancel_);
    layout->addLayout(footer);

    // These come last because they use the buttons, labels and list layout created above.
    rebuildCards();
    reloadDevices();
}

// Steps posted to the main thread read this flag before they use a member, so from here on they
// drop their results.
DiskDevicePicker::~DiskDevicePicker() { *alive_ = false; }

// Skips cards that were hidden themselves. isHidden tells the card's own state, so hiding the list
// around the cards during a listing does not remove them from the answer.
std::vector<DiskDeviceCard*> DiskDevicePicker::cards() const {
    std::vector<DiskDeviceCard*> found;
    for (auto* card : list_->findChildren<DiskDeviceCard*>(QString(), Qt::FindDirectChildrenOnly))
        if (!card->isHidden()) found.push_back(card);
    return found;
}

// Keeps the stored setting and the menu's check mark equal, then lists again. Turning it on from
// code with the box off stores true and checks the box; the toggled signal calls this again, both
// now agree, and only that inner call reloads. A click in the menu arrives with the box already
// changed and reloads directly.
void DiskDevicePicker::setShowsVirtualDevices(bool on) {
    if (services_.settings.boolValue(showsVirtualDevicesKey, false) != on)
        services_.settings.setBool(showsVirtualDevicesKey, on);
    if (virtualDevices_->isChecked() != on) {
        virtualDevices_->setChecked(on);  // toggles back into this setter, which then only reloads
        return;
    }
    reloadDevices();
}

void DiskDevicePicker::reloadDevices() {
    // One listing at a time: a request made while another runs is dropped, not queued.
    if (loading_) return;
    loading_ = true;
    loadError_.reset();
    rebuildCards();
    struct Listing {
        std::vector<DiskDevice> devices;
        std::optional<std::string> error;
    };
    // The background part works on its own captures and reads nothing through this. The option is
    // read from the menu action here, on the main thread.
    Executor& executor = services_.executor;
    DiskDeviceEnumerator::Options options;
    options.includeVirtualDevices = virtualDevices_->isChecked();
    executor.runInBackground([&executor, alive = std::weak_ptr<bool>(alive_), this, utility = services_.diskUtility,
                              naming = services_.naming, options] {
        auto listing = std::make_shared<Listing>();
        try {
            listing->devices = DiskDeviceEnumerator(utility, naming).enumerateDevices(options);
            // Naming shares the try with the enumeration, so an error here fails the whole listing
            // and the devices already found are not shown.
            nameAPFSContainers(listing->devices, *utility);
        } catch (const DiskEnumerationError& error) {
            listing->error = error.message();
        }
        executor.postToMain([alive, this, listing] {
            // The posted step and the destructor both run on the main thread, so the picker can't
            // go away between this check and the end of the step.
            if (auto living = alive.lock(); !living || !*living) return;
            loading_ = false;
            // A failed listing leaves devices_ alone, so the former cards come back under the
            // error text. A listing that succeeds with no disks replaces them and gets a message
            // of its own.
            if (listing->error) {
                loadError_ = listing->error;
            } else {
                devices_ = std::move(listing->devices);
                if (devices_.empty()) loadError_ = localized("disk_picker_no_disks_found");
            }
            rebuildCards();
        });
    });
}

// Brings the whole view in line with the members, so each change to loading_, devices_, unlocked_,
// changingLock_ or lockErrors_ has to be followed by a call to it.
void DiskDevicePicker::rebuildCards() {
    refresh_->setEnabled(!loading_);
    // A listing that runs answers for the option it was started with.
    virtualDevices_->setEnabled(!loading_);
    error_->setText(loadError_ ? QString::fromStdString(*loadError_) : QString());
    error_->setVisible(loadError_.has_value());
    loadingLabel_->setVisible(loading_);
    list_->setVisible(!loading_);
    // A click on a card's own button can lead here, so the card is deleted later, not under its
    // running handler. Hiding and unparenting it at once keeps it out of cards() and of the next
    // rebuild. The loop below then clears what is left in the layout, such as the old stretch.
    for (auto* card : list_->findChildren<DiskDeviceCard*>(QString(), Qt::FindDirectChildrenOnly)) {
        card->hide();
        card->setParent(nullptr);
        card->deleteLater();
    }
    while (QLayoutItem* item = listLayout_->takeAt(0)) delete item;
    for (const auto& device : devices_) {
        DiskDeviceCard::Actions actions;
        // Each closure holds its own copy of the device, because a later listing replaces
        // devices_.
        actions.selectWholeDisk = [this, device] { choose(device, std::nullopt); };
        actions.selectPartition = [this, device](const DiskCardPartition& partition) {
            const auto slot = partition.partitionSlot();
            // A partition without a slot is passed on without one, which makes the choice the same
            // as for the whole disk.
            choose(device, slot ? std::optional<std::int64_t>(*slot) : std::nullopt);
        };
        actions.unlockForWriting = [this, device] { unlockForWriting(device); };
        actions.lockForWriting = [this, device] { lockForWriting(device); };
        // Lock state and errors are looked up by bsdName, not stored in the device, so they
        // survive a new listing.
        const auto error = lockErrors_.find(device.bsdName);
        listLayout_->addWidget(new DiskDeviceCard(device, unlocked_.count(device.bsdName) > 0,
                                                  changingLock_.count(device.bsdName) > 0,
                                                  error == lockErrors_.end() ? QString()
                                                                             : QString::fromStdString(error->second),
                                                  std::move(actions), list_));
    }
    listLayout_->addStretch(1);
}

// Reads the lock state at the moment of the choice. unmounted_ stays as it is: remountUnmounted,
// given this disk's name, leaves its volumes unmounted.
void DiskDevicePicker::choose(const DiskDevice& device, std::optional<std::int64_t> slot) {
    completion_(Selection{DeviceChoice{device, slot, unlocked_.count(device.bsdName) > 0}});
}

void DiskDevicePicker::unlockForWriting(const DiskDevice& device) {
    // The card offers no unlock for the system's disk; this holds it anyway.
    if (device.isBootDisk || changingLock_.count(device.bsdName)) return;
    // Marks the disk busy until the posted step erases it. Meanwhile the card shows the change and
    // a second unlock returns early.
    changingLock_.insert(device.bsdName);
    lockErrors_.erase(device.bsdName);
    rebuildCards();
    Executor& executor = services_.executor;
    const std::string name = device.bsdName;
    executor.runInBackground([&executor, alive = std::weak_ptr<bool>(alive_), this, utility = services_.diskUtility,
                              name] {
        auto refusal = std::make_shared<std::optional<std::string>>(unmountForWriting(*utility, name));
        executor.postToMain([alive, this, name, refusal, utility] {
            if (auto living = alive.lock(); !living || !*living) {
                // The chooser is gone: nothing will open the disk unlocked.
                if (!*refusal) (void)mountAgainReportingFailure(*utility, name);
                return;
            }
            changingLock_.erase(name);
            if (*refusal) {
                lockErrors_[name] = localizedFormat("device_unlock_failed_format", {name, **refusal});
            } else {
                // Two sets with different uses: unlocked_ is what the card and the choice report,
                // unmounted_ is what still has to be mounted again.
                unlocked_.insert(name);
                unmounted_.insert(name);
            }
            rebuildCards();
        });
    });
}

void DiskDevicePicker::lockForWriting(const DiskDevice& device) {
    unlocked_.erase(device.bsdName);
    // erase tells whether this picker unmounted the disk, so a second lock does not start another
    // mount.
    if (unmounted_.erase(device.bsdName)) remountShowingFailure(device.bsdName);
    rebuildCards();
}

void DiskDevicePicker::remountUnmounted(const std::optional<std::string>& keptDisk) {
    // The set is emptied before the loop, so a second call mounts nothing twice. With sdb and sdc
    // unmounted and sdb kept, only sdc is mounted again; sdb is forgotten here too and stays
    // unlocked.
    for (const auto& name : std::exchange(unmounted_, {})) {
        if (keptDisk && *keptDisk == name) continue;
        unlocked_.erase(name);
        remountShowingFailure(name);
    }
}

// A volume that does not come back as it was is said on the disk's card while
// the chooser is open; after that only the log has it.
void DiskDevicePicker::remountShowingFailure(const std::string& name) {
    mountInBackground(services_.executor, services_.diskUtility, name,
                      [alive = std::weak_ptr<bool>(alive_), this, name](const std::string& failure) {
                          if (auto living = alive.lock(); !living || !*living) return;
                          lockErrors_[name] = failure;
                          rebuildCards();
                      });
}

} // namespace kx
