#pragma once

#include "disk/DiskDevice.h"
#include "disk/SecretText.h"
#include "partitions/DiskStructureAnalysis.h"

#include <QEventLoopLocker>
#include <QObject>
#include <QPointer>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace kx {

class DiskSession;
class DiskWindow;
struct DiskWindowServices;

// One disk window's document: an image file, or a physical disk read
// through its device node. It owns the session and the window, starts the
// open once and shows the window when the open has ended (also after a
// failure, which the window shows). It is never saved; the staged edits of
// its session are written by Apply only.
class DiskDocument final : public QObject {
    Q_OBJECT
public:
    enum class Kind { image, physicalDisk };

    struct ImageOpen {
        std::filesystem::path path;
        std::optional<DiskAnalysisOverride> analysisOverride;
        bool startUnlocked = false;
        bool startInISOFinderMode = false;
        // Another window holds the file writable: this one only reads.
        bool readOnly = false;
    };
    struct DeviceOpen {
        DiskDevice device;
        SecretText password;
        std::optional<std::int64_t> targetPartitionSlot;
        bool startUnlocked = false;
    };

    DiskDocument(DiskWindowServices& services, Kind kind, bool readOnly = false);
    ~DiskDocument() override;

    // Create a document, its window and start the open (the window shows
    // when it has ended).
    static DiskDocument* openImage(DiskWindowServices& services, ImageOpen open);
    static DiskDocument* openDevice(DiskWindowServices& services, DeviceOpen open);
    // Asks where, writes an empty ISO 9660 image there and opens it unlocked
    // in the ISO finder; nothing when cancelled or the file cannot be written.
    static DiskDocument* createNewISOImage(DiskWindowServices& services, QWidget* parent);

    static const std::vector<DiskDocument*>& documents();
    // The open document of an image file, if any.
    static DiskDocument* documentForImage(const QString& path);
    // Closes every disk window, each asking first; false when one stayed.
    static bool closeAll();
    // Run for every new document once its window exists, before the open
    // starts: the program enters it among its documents and sizes, places and
    // decorates the window. Without it the window keeps a plain size.
    static std::function<void(DiskDocument&)>& presentHook();

    Kind kind() const { return kind_; }
    // The analysis an image was opened with instead of the detected one.
    std::optional<DiskAnalysisOverride> analysisOverride() const { return analysisOverride_; }
    DiskSession& session() { return *session_; }
    DiskWindowServices& services() { return services_; }
    DiskWindow* window() const;
    const std::optional<DiskDevice>& device() const { return device_; }
    // The image file the window shows, once it is open; empty for a disk.
    QString filePath() const { return filePath_; }
    void setFilePath(const QString& path);

    void presentWhenLoaded();
    // Starts the pending open, once; later calls find nothing to start.
    void startPendingOpen();

    // Whether the window may close now. Refused while edits are written;
    // staged edits are dropped only when the user agrees. A physical disk
    // that was unlocked is mounted again.
    bool prepareToClose(QWidget* parent);
    // The questions of prepareToClose without acting on the answer, so that
    // Quit can ask every window before it closes any: false when the window
    // refuses or the user keeps the staged edits.
    bool mayClose(QWidget* parent);
    // With staged edits, asks whether to drop them and drops them on yes;
    // false when the user keeps them.
    bool confirmDroppingEdits(QWidget* parent);

    // Writes the disk's reference file once and enters it in the recent documents.
    void noteRecentDeviceReference();
    const std::optional<std::filesystem::path>& recentReferencePath() const { return recentReferencePath_; }

Q_SIGNALS:
    void filePathChanged(const QString& path);

private:
    bool askToDropEdits(QWidget* parent);
    DiskWindowServices& services_;
    Kind kind_;
    std::unique_ptr<DiskSession> session_;
    QPointer<DiskWindow> window_;
    std::optional<ImageOpen> pendingImageOpen_;
    std::optional<DiskAnalysisOverride> analysisOverride_;
    std::optional<DeviceOpen> pendingDeviceOpen_;
    std::optional<DiskDevice> device_;
    std::optional<std::filesystem::path> recentReferencePath_;
    QString filePath_;
    // The window stays hidden until the disk is read; meanwhile the program
    // must not end because the window that asked for it closed.
    std::unique_ptr<QEventLoopLocker> keepRunningUntilShown_;
    // The chooser unmounted the disk for this window to open it unlocked.
    bool openedForWriting_ = false;
};

} // namespace kx
