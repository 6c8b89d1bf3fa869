#pragma once

#include "foundation/Observable.h"

#include <QWidget>

#include <functional>
#include <vector>

class QLabel;
class QToolButton;

namespace kx {

class DiskOffsetSteppers;
class DiskSession;
class LabeledPicker;
class ToolbarSegmentButton;

// The top area of a disk window: history navigation, the open buttons, the
// display mode, the error search, the ISO finder, the size of the source and
// its lock. It keeps no state: it shows the session and the window's flags
// and acts through the session or the callbacks.
class DiskControlBar final : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> openFile;
        std::function<void()> openDisk;
        // The lock button: the window asks before it unlocks or drops edits.
        std::function<void()> toggleLock;
    };

    DiskControlBar(DiskSession& session, Observable<bool>& showsErrorSearch, Actions actions,
                   QWidget* parent = nullptr);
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

    // Whether the lock button may act now; the window checks it again.
    static bool lockButtonEnabled(const DiskSession& session);

private:
    void refresh();
    void refreshSliceMenu();

    DiskSession& session_;
    Observable<bool>& showsErrorSearch_;
    bool imaging_ = false;
    Actions actions_;
    QToolButton* back_;
    QToolButton* forward_;
    QToolButton* up_;
    LabeledPicker* modes_;
    ToolbarSegmentButton* errorSearch_;
    ToolbarSegmentButton* isoFinder_;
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
