#pragma once

#include "filesystems/iso9660/ISO9660DirectoryEntry.h"
#include "platform/NativeContextMenu.h"
#include "session/ISOFinderModel.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QDragMoveEvent;
class QDropEvent;
class QLabel;
class QListView;
class QMenu;
class QMimeData;
class QTimer;

namespace kx {

class ISOCopyProgressOverlay;
class ISOFinderGridModel;
class ISOFinderItemDelegate;

enum class ISONamePromptKind { folder, file };

// What the finder shows; the owner passes a new value whenever the session
// changes.
struct ISOFinderState {
    using Progress = ISOFinderModel::ISOCopyProgress;
    std::string directoryName;
    std::vector<ISO9660DirectoryEntry> entries;
    std::map<std::string, Progress> copyOutProgress;  // by entry id
    bool canCreate = false;
    std::optional<std::string> lastWriteErrorMessage;
    std::optional<std::string> lastChangeNote;
    std::optional<Progress> importProgress;
    std::optional<ISO9660DirectoryEntry> selection;
};

// Every change and every export leaves the finder through these.
struct ISOFinderActions {
    using EntryAction = std::function<void(const ISO9660DirectoryEntry&)>;
    using Done = std::function<void(bool)>;
    EntryAction onOpenSubdirectory;
    EntryAction onOpenInDefaultApp;
    EntryAction onOpenWithKestrelix;
    EntryAction onJumpToHex;
    EntryAction onCopyToPasteboard;
    // Starts copying the entry into a private folder of its own, for a drag;
    // the completion gets the copy's path on the main thread (none when the
    // copy failed).
    std::function<void(const ISO9660DirectoryEntry&, std::function<void(std::optional<std::filesystem::path>)>)>
        onDragExport;
    // Changes of the image end later: done tells whether the image holds them.
    std::function<void(const std::string&, Done)> onCreateFolder;
    std::function<void(const std::string&, Done)> onCreateFile;
    std::function<void(const ISO9660DirectoryEntry&, Done)> onDelete;
    // Queues an import of the files and folders; done once it has ended.
    std::function<void(std::vector<std::filesystem::path>, Done)> onDropEntries;
    std::function<void(std::optional<ISO9660DirectoryEntry>)> onSelectionChanged;
};

// A folder of an ISO image as a grid of icons, in which the user selects,
// opens, inspects, copies out, drags out, deletes, creates and imports
// entries. It never touches the image: every change goes out through the
// actions and comes back as a new state. It owns only what it presents.
class ISOFinderView final : public QWidget {
    Q_OBJECT
public:
    enum class Presentation { none, info, namePrompt, createFailed, deleteConfirmation, deleteFailed, locked, changeNote };

    explicit ISOFinderView(ISOFinderActions actions, QWidget* parent = nullptr);
    ~ISOFinderView() override;

    void setState(ISOFinderState state);
    const ISOFinderState& state() const { return state_; }

    // The commands of the keys, the menus, drops and pastes.
    void showInfoForSelection();
    void newFolderFromKeyboard();
    void deleteSelectionFromKeyboard();
    void showInfo(const ISO9660DirectoryEntry& entry);
    void promptForName(ISONamePromptKind kind);
    void requestDelete(const ISO9660DirectoryEntry& entry);
    void pasteFrom(const QMimeData* data);
    // Edit > Paste of the window reaches the finder here.
    void paste();
    std::vector<NativeContextMenuEntry> backgroundMenuEntries();
    std::vector<NativeContextMenuEntry> itemMenuEntries(const ISO9660DirectoryEntry& entry);
    // The drag item of an entry: its exported copy; nothing when the export fails.
    std::unique_ptr<QMimeData> dragMimeData(const ISO9660DirectoryEntry& entry) const;
    void handleDragMove(QDragMoveEvent* event);
    void handleDrop(QDropEvent* event);

    // Where tests and the owner look.
    QListView* grid() const { return grid_; }
    ISOFinderGridModel* model() const { return model_; }
    QWidget* placeholder() const { return placeholder_; }
    QWidget* importPanel() const { return importPanel_; }
    ISOCopyProgressOverlay* importOverlay() const { return importOverlay_; }
    Presentation presentation() const;
    QDialog* presentedDialog() const { return presented_; }
    const std::optional<ISO9660DirectoryEntry>& pendingDeleteEntry() const { return pendingDelete_; }
    // The menu a right click at a point of the grid's viewport would show.
    std::unique_ptr<QMenu> menuAt(QPoint viewportPoint);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void select(const std::optional<ISO9660DirectoryEntry>& entry);
    void syncSelection();
    void open(const ISO9660DirectoryEntry& entry);
    void createNamed(ISONamePromptKind kind, const std::optional<QString>& name);
    void startImport(std::vector<std::filesystem::path> items);
    void present(QDialog* dialog, Presentation kind);
    void presentAlert(Presentation kind, const char* titleKey, const QString& message);
    void presentFailure(Presentation kind);
    // The completion of a change: its failure, or a change that succeeded
    // with a note (it reached one tree only, staged edits were dropped).
    ISOFinderActions::Done failureAlert(Presentation kind);
    void placeOverlays();
    std::optional<ISO9660DirectoryEntry> entryAt(QPoint viewportPoint) const;

    ISOFinderActions actions_;
    ISOFinderState state_;
    QListView* grid_;
    ISOFinderGridModel* model_;
    ISOFinderItemDelegate* delegate_;
    QTimer* cellSpinners_;
    QWidget* placeholder_;
    QLabel* placeholderTitle_;
    QWidget* importPanel_;
    ISOCopyProgressOverlay* importOverlay_;
    QPointer<QDialog> presented_;
    Presentation presentedKind_ = Presentation::none;
    std::optional<ISO9660DirectoryEntry> pendingDelete_;
    QPoint menuPoint_;
    bool syncingSelection_ = false;
};

} // namespace kx
