#pragma once

#include "filewindow/BitmapLayout.h"
#include "foundation/Observable.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QToolButton;

namespace kx {

class BitmapSettingsControls;
class DiskBitmapScreen;
class DiskOffsetSteppers;
class DiskSession;
class LabeledPicker;
class ToolbarSegmentButton;

// The top area of a disk window: history navigation, the open buttons, the
// display mode, the error search, the ISO finder, the data inspector, the
// offset, the bitmap settings, the size of the source and its lock. It keeps
// no state: it shows the session and the window's flags and acts through the
// session or the callbacks.
class DiskControlBar final : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> openFile;
        std::function<void()> openDisk;
        // The lock button: the window asks before it unlocks or drops edits.
        std::function<void()> toggleLock;
    };

    DiskControlBar(DiskSession& session, Observable<bool>& showsErrorSearch, Observable<bool>& showsDataInspector,
                   Actions actions, QWidget* parent = nullptr);
    ~DiskControlBar() override;

    QToolButton* backButton() const { return back_; }
    QToolButton* forwardButton() const { return forward_; }
    QToolButton* upButton() const { return up_; }
    QToolButton* lockButton() const { return lock_; }
    LabeledPicker* displayModePicker() const { return modes_; }
    ToolbarSegmentButton* errorSearchToggle() const { return errorSearch_; }
    ToolbarSegmentButton* isoFinderButton() const { return isoFinder_; }
    // Trails the display modes while the session shows an executable.
    QToolButton* disassembleButton() const { return disassemble_; }
    // The slices of a universal executable; its caption group hides with fewer than two.
    QToolButton* sliceMenuButton() const { return slices_; }
    QLabel* sizeLabel() const { return size_; }
    DiskOffsetSteppers* offsetSteppers() const { return steppers_; }
    ToolbarSegmentButton* dataInspectorToggle() const { return inspector_; }
    BitmapSettingsControls& bitmapSettings() const { return *bitmap_; }

    // The bitmap screen on show, if any: the bitmap width and height are
    // fitted to the bytes it has loaded.
    void setBitmapScreen(DiskBitmapScreen* screen);

    // Whether the lock button may act now; the window checks it again.
    static bool lockButtonEnabled(const DiskSession& session);

private:
    void refresh();
    void refreshBitmapSettings();
    void refreshSliceMenu();

    DiskSession& session_;
    Observable<bool>& showsErrorSearch_;
    bool imaging_ = false;
    Actions actions_;
    QToolButton* back_;
    QToolButton* forward_;
    QToolButton* up_;
    QColor arrowColor_;
    LabeledPicker* modes_;
    ToolbarSegmentButton* errorSearch_;
    ToolbarSegmentButton* isoFinder_;
    Observable<bool>& showsDataInspector_;
    ToolbarSegmentButton* inspector_;
    QPointer<DiskBitmapScreen> bitmapScreen_;
    BitmapLayout bitmapLayout_;
    std::unique_ptr<BitmapSettingsControls> bitmap_;
    Subscription bitmapWindow_;
    QToolButton* disassemble_;
    QToolButton* slices_;
    QWidget* loading_;
    DiskOffsetSteppers* steppers_;
    QLabel* size_;
    QToolButton* lock_;
    QLabel* lockError_;
    QLabel* hexTitle_;
    std::vector<Subscription> subscriptions_;
};

} // namespace kx
