#pragma once

#include "diskwindow/DiskHexEditing.h"
#include "hexlayout/DisplayOptions.h"
#include "foundation/Observable.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

class QWidget;

namespace kx {

class DiskImagingFlow;
class DiskSession;
struct DiskWindowServices;

// The facts that decide a disk window's menu commands; the commands are
// published again when they change.
struct DiskActionsFingerprint {
    DisplayMode displayMode = DisplayMode::hex;
    bool hasHexSelection = false;
    bool hasISOSelection = false;
    bool isEditingUnlocked = false;
    bool canWriteDeviceToImage = false;
    bool canSaveImageCopy = false;
    bool canPatch = false;
    bool canShowCallGraph = false;
    bool canName = false;
    bool operator==(const DiskActionsFingerprint&) const = default;
};

// Leaves a disk window's commands (disk write, find, copy and paste, and the
// code commands) in the program's command bridge while the window is
// active: when it becomes active and whenever the fingerprint changes.
// Withdraws them when the window is deactivated, closed or destroyed.
class DiskWindowActionPublisher final : public QObject {
    Q_OBJECT
public:
    // The patch and name sheets belong to the window's sheets; until they
    // are given, patching is not offered and naming does nothing.
    struct SheetHooks {
        std::function<bool()> canPatch;
        std::function<void()> beginPatch;
        std::function<void()> beginNaming;
    };
    // The screen the window shows now, for the find bar.
    using CurrentScreen = std::function<QWidget*()>;

    // The session and the services outlive the publisher. A physical disk
    // offers its copy as Write Disk to Image, an image file as Duplicate.
    DiskWindowActionPublisher(QWidget& window, DiskSession& session, DiskWindowServices& services,
                              DiskImagingFlow& imaging, CurrentScreen currentScreen, SheetHooks hooks,
                              bool physicalDisk);
    ~DiskWindowActionPublisher() override;

    DiskActionsFingerprint fingerprint() const;
    // Stores the four records when the window is the active window.
    void publish();
    void withdraw();

    void copySelection();
    void pasteBytes();
    void openFindBar();

private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Observed changes are collected and compared on the next turn, so that
    // asking the session for its analyzer never runs inside its notifications.
    void scheduleFingerprintCheck();
    void checkFingerprint();

    QWidget& window_;
    DiskSession& session_;
    DiskWindowServices& services_;
    QPointer<DiskImagingFlow> imaging_;
    CurrentScreen currentScreen_;
    SheetHooks hooks_;
    bool physicalDisk_;
    DiskHexEditing editing_;
    DiskActionsFingerprint published_;
    bool checkQueued_ = false;
    // Names this window to the command bridge.
    std::shared_ptr<int> windowToken_ = std::make_shared<int>(0);
    std::vector<Subscription> subscriptions_;
};

} // namespace kx
