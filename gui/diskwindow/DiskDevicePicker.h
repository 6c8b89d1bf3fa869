#pragma once

#include "disk/DiskDevice.h"

#include <QWidget>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

class QAction;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace kx {

class DiskDeviceCard;
struct DiskWindowServices;

// The chooser's list of attached disks, one card each. Picks a whole disk,
// one of its partitions or an image file. A card unlocked for writing
// unmounts the disk's volumes normally; a disk that stays in use stays
// locked with the reason. What the picker unmounted is mounted again when it
// is locked again or the chooser ends without opening that disk.
class DiskDevicePicker final : public QWidget {
    Q_OBJECT
public:
    struct DeviceChoice {
        DiskDevice device;
        std::optional<std::int64_t> partitionSlot;
        bool startUnlocked = false;
    };
    // A disk, or an image file; nothing for Cancel.
    using Selection = std::variant<DeviceChoice, std::filesystem::path>;

    DiskDevicePicker(DiskWindowServices& services, std::function<void(std::optional<Selection>)> completion,
                     QWidget* parent = nullptr);
    ~DiskDevicePicker() override;

    // Lists the disks in the background.
    void reloadDevices();
    // Mounts again what this picker unmounted, except the disk that opens.
    void remountUnmounted(const std::optional<std::string>& keptDisk = std::nullopt);

    std::vector<DiskDeviceCard*> cards() const;
    QPushButton* cancelButton() const { return cancel_; }
    // The picker's menu: whether loop, RAM and other virtual disks are listed.
    QAction* virtualDevicesAction() const { return virtualDevices_; }
    // Lists virtual disks or not, now and in later choosers.
    void setShowsVirtualDevices(bool on);
    static constexpr const char* showsVirtualDevicesKey = "diskChooserShowsVirtualDevices";
    QPushButton* imageButton() const { return image_; }
    bool isUnlockedForWriting(const std::string& bsdName) const { return unlocked_.count(bsdName) > 0; }

private:
    void rebuildCards();
    void unlockForWriting(const DiskDevice& device);
    void lockForWriting(const DiskDevice& device);
    void remountShowingFailure(const std::string& name);
    void choose(const DiskDevice& device, std::optional<std::int64_t> slot);

    DiskWindowServices& services_;
    std::function<void(std::optional<Selection>)> completion_;
    std::vector<DiskDevice> devices_;
    std::optional<std::string> loadError_;
    bool loading_ = false;
    std::set<std::string> unlocked_;
    // Disks whose volumes this picker unmounted.
    std::set<std::string> unmounted_;
    std::set<std::string> changingLock_;
    std::map<std::string, std::string> lockErrors_;
    QPushButton* refresh_;
    QAction* virtualDevices_;
    QPushButton* image_;
    QLabel* error_;
    QLabel* loadingLabel_;
    QWidget* list_;
    QVBoxLayout* listLayout_;
    QPushButton* cancel_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace kx
