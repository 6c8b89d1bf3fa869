#pragma once

#include "diskwindow/NodeFindingsCache.h"
#include "foundation/Observable.h"

#include <QMainWindow>

#include <memory>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QStackedWidget;
class QTimer;
class QVBoxLayout;

namespace kx {

class DiskBreadcrumbBar;
class DiskControlBar;
class DiskDocument;
class DiskImagingFlow;
class DiskPendingEditsBar;
class DiskWindowActionPublisher;
class DiskSession;
class DiskSessionPanelActions;
class DiskSheetPresenter;

// The window of a disk document: the control bar, the breadcrumb row and the
// screen of the current display mode and history entry; the open error or
// the empty state instead when there is nothing to show; a red frame while
// the disk is unlocked for editing.
class DiskWindow final : public QMainWindow {
    Q_OBJECT
public:
    // After this long a load shows the loading overlay.
    static constexpr int loadingOverlayDelayMs = 300;

    explicit DiskWindow(DiskDocument& document);
    ~DiskWindow() override;

    DiskDocument& document() { return document_; }
    DiskSession& session();

    // The lock button's action: locking asks before it drops staged edits,
    // unlocking asks always; neither acts while edits are written, and a
    // boot disk is never unlocked.
    void toggleLock();

    DiskControlBar* controlBar() const { return controlBar_; }
    DiskBreadcrumbBar* breadcrumbBar() const { return breadcrumbs_; }
    DiskPendingEditsBar* pendingEditsBar() const { return pendingBar_; }
    // What the content area shows: "error", "empty" or "screens".
    QString contentState() const;
    // The view of the current screen (the node screen, the hex screen, a
    // view from DiskScreenViews or the "not available yet" label).
    QWidget* screenView() const { return screenView_; }
    QLabel* errorLabel() const { return errorMessage_; }
    QPushButton* accessHelpButton() const { return accessHelp_; }
    QWidget* loadingOverlay() const { return loadingOverlay_; }
    DiskImagingFlow* imagingFlow() const { return imaging_; }
    DiskWindowActionPublisher* actionPublisher() const { return publisher_; }
    // The name and patch sheets of the shown code.
    DiskSheetPresenter& sheets() { return *sheets_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refreshContent();
    void refreshScreen();
    void refreshFrame();
    void updateWindowTitle();
    void loadingChanged(bool loading);
    QWidget* makeScreenView(std::string& key);

    DiskDocument& document_;
    Observable<bool> showsErrorSearch_{false};
    Observable<bool> showsDataInspector_{false};
    NodeFindingsCache findings_;
    std::shared_ptr<DiskSessionPanelActions> panelActions_;
    QWidget* root_;
    DiskControlBar* controlBar_;
    DiskBreadcrumbBar* breadcrumbs_;
    QStackedWidget* content_;
    QWidget* errorPage_;
    QLabel* errorMessage_;
    QPushButton* accessHelp_;
    QWidget* emptyPage_;
    QWidget* screensPage_;
    QVBoxLayout* screensLayout_;
    DiskPendingEditsBar* pendingBar_;
    QWidget* screenView_ = nullptr;
    std::string screenKey_;
    QWidget* loadingOverlay_;
    QTimer* loadingDelay_;
    bool notedRecentImage_ = false;
    DiskImagingFlow* imaging_ = nullptr;
    DiskWindowActionPublisher* publisher_ = nullptr;
    DiskSheetPresenter* sheets_ = nullptr;
    std::vector<Subscription> subscriptions_;
};

} // namespace kx
