/*
 * Builds a disk document's window and keeps it in step with the document's session. The
 * constructor lays out the parts and subscribes to the session; from then on a change runs a
 * refresh method that reads the session's state anew. refreshContent() picks the error, empty or
 * screens page and then calls refreshScreen(), which asks makeScreenView() whether the current
 * view still fits and replaces it if not. Frame, title and loading overlay have updates of their
 * own. Locking and closing ask the document first, as either can be refused.
 */
#include "diskwindow/DiskWindow.h"

#include "disk/PrivilegedDeviceSectorSource.h"
#include "diskwindow/DiskBreadcrumbBar.h"
#include "diskwindow/DiskCodeScreen.h"
#include "diskwindow/DiskControlBar.h"
#include "diskwindow/DiskDocument.h"
#include "diskwindow/DiskBitmapScreen.h"
#include "diskwindow/DiskHexScreen.h"
#include "diskwindow/DiskHexScreenRegistration.h"
#include "diskwindow/DiskImagingFlow.h"
#include "diskwindow/DiskNodeScreen.h"
#include "diskwindow/DiskPendingEditsBar.h"
#include "diskwindow/DiskModulePicker.h"
#include "diskwindow/DiskStructureLensPanel.h"
#include "diskwindow/DiskScreenViews.h"
#include "diskwindow/DiskSessionPanelActions.h"
#include "diskwindow/DiskWindowActionPublisher.h"
#include "diskwindow/DiskSheetPresenter.h"
#include "diskwindow/DiskWindowPrompts.h"
#include "diskwindow/DiskWindowServices.h"
#include "diskwindow/DiskWindowTexts.h"
#include "platform/DiskPermissionHelpSheet.h"
#include "session/DiskSession.h"

#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace kx {
namespace {

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// A centred title with a text under it, for the states without content.
QWidget* unavailablePage(const QString& title, QLabel*& description, QWidget* parent) {
    auto* page = new QWidget(parent);
    auto* layout = new QVBoxLayout(page);
    layout->addStretch(1);
    auto* heading = new QLabel(title, page);
    QFont large = heading->font();
    large.setPointSizeF(large.pointSizeF() * 1.4);
    large.setBold(true);
    heading->setFont(large);
    heading->setAlignment(Qt::AlignCenter);
    layout->addWidget(heading);
    description = new QLabel(page);
    description->setAlignment(Qt::AlignCenter);
    description->setWordWrap(true);
    description->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(description);
    layout->addStretch(1);
    return page;
}

// Stands in for a screen that has no registered maker; title is put into the localized sentence.
QLabel* notAvailableLabel(const std::string& title, QWidget* parent) {
    auto* label = new QLabel(uiFormat("screen_not_available_format", {title}), parent);
    label->setAlignment(Qt::AlignCenter);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

} // namespace

DiskWindow::DiskWindow(DiskDocument& document)
    : document_(document), findings_(document.services().executor), root_(new QWidget(this)) {
    registerDiskHexScreens();
    // The panel actions are shared with the node screens, so the callback holds the window weakly
    // and does nothing once it is gone.
    QPointer<DiskWindow> self(this);
    panelActions_ = std::make_shared<DiskSessionPanelActions>(document_.session(), [self](const std::string& title) {
        if (self)
            DiskWindowPrompts::shared().inform(self, QString::fromStdString(title),
                                               uiFormat("screen_not_available_format", {title}));
    });
    // refreshFrame() selects the root by this name in its style rule.
    root_->setObjectName(QStringLiteral("diskWindowRoot"));
    setCentralWidget(root_);
    auto* layout = new QVBoxLayout(root_);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(0);

    DiskControlBar::Actions actions;
    // A service may be left empty, in which case the button does nothing. The function is looked
    // up at the click, not when the bar is built.
    actions.openFile = [this] {
        if (auto& open = document_.services().openFilesWithPanel) open();
    };
    actions.openDisk = [this] {
        if (auto& open = document_.services().showDiskChooser) open();
    };
    actions.toggleLock = [this] { toggleLock(); };
    // The two flags are members of the window and are handed by reference to this bar and to the
    // screens, so a screen built later finds the state the bar left.
    controlBar_ = new DiskControlBar(session(), showsErrorSearch_, showsDataInspector_, std::move(actions), root_);
    layout->addWidget(controlBar_);
    breadcrumbs_ = new DiskBreadcrumbBar(session(), root_);
    layout->addWidget(breadcrumbs_);
    layout->addWidget(divider(root_));

    content_ = new QStackedWidget(root_);
    layout->addWidget(content_, 1);
    errorPage_ = unavailablePage(uiText("disk_open_error_title"), errorMessage_, content_);
    accessHelp_ = new QPushButton(uiText("fda_help_open_button"), errorPage_);
    // The page's layout holds a stretch, the heading, the description and a stretch at 0 to 3.
    // Index 3 therefore puts the button right under the description and above the closing stretch;
    // another item in unavailablePage() would shift this number.
    static_cast<QVBoxLayout*>(errorPage_->layout())->insertWidget(3, accessHelp_, 0, Qt::AlignHCenter);
    connect(accessHelp_, &QPushButton::clicked, this, [this] {
        // The sheet opens without blocking and deletes itself when closed, so no pointer to it is
        // kept.
        auto* sheet = new DiskPermissionHelpSheet(document_.services().pasteboard, {}, this);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->open();
    });
    QLabel* emptyText = nullptr;
    emptyPage_ = unavailablePage(uiText("no_disk_open_title"), emptyText, content_);
    emptyText->setText(uiText("no_disk_open_description"));
    screensPage_ = new QWidget(content_);
    screensLayout_ = new QVBoxLayout(screensPage_);
    screensLayout_->setContentsMargins(0, 0, 0, 0);
    screensLayout_->setSpacing(0);
    // Both headers sit above the screen and decide for themselves when to show. Screen views are
    // appended after these and the pending bar, which keeps them at the bottom.
    screensLayout_->addWidget(new DiskStructureLensPanel(session(), screensPage_));
    screensLayout_->addWidget(new DiskModulePicker(session(), screensPage_));
    pendingBar_ = new DiskPendingEditsBar(session(), screensPage_);
    screensLayout_->addWidget(pendingBar_);
    content_->addWidget(errorPage_);
    content_->addWidget(emptyPage_);
    content_->addWidget(screensPage_);

    // The overlay is a child of the root but in no layout, so it can lie over the content. Its
    // geometry has to be set by hand, when it is shown and on each resize while visible.
    loadingOverlay_ = new QWidget(root_);
    loadingOverlay_->setAttribute(Qt::WA_StyledBackground);
    loadingOverlay_->setStyleSheet(QStringLiteral("background-color: rgba(0, 0, 0, 15);"));
    auto* overlayLayout = new QVBoxLayout(loadingOverlay_);
    auto* spinner = new QProgressBar(loadingOverlay_);
    // An empty range makes the bar a busy indicator without a percentage.
    spinner->setRange(0, 0);
    spinner->setMaximumWidth(160);
    overlayLayout->addWidget(spinner, 0, Qt::AlignCenter);
    loadingOverlay_->hide();
    loadingDelay_ = new QTimer(this);
    loadingDelay_->setSingleShot(true);
    loadingDelay_->setInterval(loadingOverlayDelayMs);
    connect(loadingDelay_, &QTimer::timeout, this, [this] {
        // The load may have ended by the time the timer fires, so the state is read again before
        // anything is covered.
        if (!session().isLoading.get()) return;
        loadingOverlay_->setGeometry(content_->geometry());
        loadingOverlay_->show();
        loadingOverlay_->raise();
    });

    DiskSession& model = session();
    auto content = [this](const auto&) { refreshContent(); };
    auto screen = [this](const auto&) { refreshScreen(); };
    subscriptions_.push_back(model.errorMessage.subscribe(content));
    subscriptions_.push_back(model.needsFullDiskAccessHelp.subscribe(content));
    // Findings belong to the old tree and must go before refreshContent() can build a node screen
    // that reads the cache.
    subscriptions_.push_back(model.rootNode.subscribe([this](const auto&) {
        findings_.clear();
        refreshContent();
    }));
    subscriptions_.push_back(model.source.subscribe([this](const auto&) { updateWindowTitle(); }));
    subscriptions_.push_back(model.sourceTitle.subscribe([this](const auto&) { updateWindowTitle(); }));
    subscriptions_.push_back(model.sourceURL.subscribe([this](const auto&) { updateWindowTitle(); }));
    subscriptions_.push_back(model.hexSettings.displayMode.subscribe(screen));
    subscriptions_.push_back(model.history.subscribe(screen));
    subscriptions_.push_back(model.currentIndex.subscribe(screen));
    subscriptions_.push_back(model.isUnlockedForEditing.subscribe([this](const auto&) { refreshFrame(); }));
    subscriptions_.push_back(model.isLoading.subscribe([this](bool loading) { loadingChanged(loading); }));
    // Written edits change the bytes the findings were read from.
    subscriptions_.push_back(model.isApplyingEdits.subscribe([this](bool applying) {
        // Clearing waits for the end of the write; the start of one leaves the cache as it is.
        if (!applying) findings_.clear();
    }));

    imaging_ = new DiskImagingFlow(model, *this);
    sheets_ = new DiskSheetPresenter(model, *this);
    DiskWindowActionPublisher::SheetHooks sheets;
    // The session belongs to the document, so the hook may hold it by reference. It is evaluated
    // at each call, which lets the publisher notice when a patch target comes or goes.
    sheets.canPatch = [&model] { return model.code().patchTargetForSelection().has_value(); };
    sheets.beginPatch = [this] { sheets_->beginPatch(); };
    sheets.beginNaming = [this] { sheets_->beginNaming(); };
    // The publisher gets a function for the screen, not a pointer, because refreshScreen()
    // replaces screenView_ again and again. It is built after the imaging flow and the sheet
    // presenter, which it is given or reaches through the hooks.
    publisher_ = new DiskWindowActionPublisher(*this, model, document_.services(), *imaging_,
                                               [this] { return screenView_; }, std::move(sheets),
                                               document_.kind() == DiskDocument::Kind::physicalDisk);
    // Brings frame, page and title to the state the session already has, which may have been
    // reached before this window subscribed.
    refreshFrame();
    refreshContent();
    updateWindowTitle();
}

// Left to the base class, the child widgets would be deleted after this class's members are
// destroyed. takeCentralWidget() gives up the root, and deleting it here takes down the screens
// while those members still exist.
DiskWindow::~DiskWindow() {
    // The views go before the subscriptions and the cache they use.
    delete takeCentralWidget();
}

DiskSession& DiskWindow::session() { return document_.session(); }

QString DiskWindow::contentState() const {
    QWidget* page = content_->currentWidget();
    return page == errorPage_ ? QStringLiteral("error") : page == emptyPage_ ? QStringLiteral("empty")
                                                                             : QStringLiteral("screens");
}

// An error wins over everything else, even when a root node is present; without an error, a
// missing root node gives the empty page.
void DiskWindow::refreshContent() {
    DiskSession& model = session();
    if (const auto& message = model.errorMessage.get()) {
        errorMessage_->setText(QString::fromStdString(*message));
        accessHelp_->setVisible(model.needsFullDiskAccessHelp.get());
        content_->setCurrentWidget(errorPage_);
    } else if (!model.rootNode.get()) {
        content_->setCurrentWidget(emptyPage_);
    } else {
        content_->setCurrentWidget(screensPage_);
    }
    // This has to come after the page is chosen, since makeScreenView() looks at the current page
    // to decide whether a screen is wanted at all.
    refreshScreen();
}

// Replaces the screen view if its key has changed and otherwise leaves it alone, so its scroll
// position and other widget state survive changes that do not concern it.
void DiskWindow::refreshScreen() {
    std::string key;
    QWidget* view = makeScreenView(key);
    // A null view with an unchanged key means that the present view still fits.
    if (view == nullptr && key == screenKey_ && screenView_) return;
    // The change may have been started from within the old view, so it is hidden now and deleted
    // once control is back in the event loop.
    if (screenView_) {
        screenView_->hide();
        screenView_->deleteLater();
    }
    screenKey_ = key;
    // A blank widget fills in if a maker returned none, so screenView_ is set from here on.
    screenView_ = view ? view : new QWidget(screensPage_);
    screensLayout_->addWidget(screenView_, 1);
    // The cast gives null for every other kind of screen, which takes a former bitmap screen away
    // from the control bar before it is deleted.
    controlBar_->setBitmapScreen(qobject_cast<DiskBitmapScreen*>(screenView_));
}

// Sets key to the identity of the wanted view and returns a new view, or null if that key equals
// screenKey_. The key decides what counts as the same screen: hex and diff share "hex", so moving
// through the history there keeps one view, while in structure mode a move from screen a to screen
// b turns "structure:a" into "structure:b" and builds another. State that must cause a rebuild has
// to be part of the key.
QWidget* DiskWindow::makeScreenView(std::string& key) {
    DiskSession& model = session();
    // Behind the error or empty page the view is a blank one with key "none". Since no real screen
    // has that key, a screen is built afresh when the page returns, even for the same history
    // entry.
    if (content_->currentWidget() != screensPage_) {
        key = "none";
        return key == screenKey_ ? nullptr : new QWidget(screensPage_);
    }
    const DisplayMode mode = model.hexSettings.displayMode.get();
    const auto screen = model.currentScreen();
    // Runs a registered maker, or falls back to the label when there is none for this mode or
    // kind.
    auto fromMaker = [&](const DiskScreenViews::Maker* maker, const std::string& title) -> QWidget* {
        if (maker) return (*maker)(model, document_.services(), screensPage_);
        return notAvailableLabel(title, screensPage_);
    };
    switch (mode) {
    case DisplayMode::hex:
    case DisplayMode::diff:
        key = "hex";
        return key == screenKey_ ? nullptr : new DiskHexScreen(model, document_.services(), showsDataInspector_, screensPage_);
    case DisplayMode::bitmap:
        key = "bitmap";
        return key == screenKey_ ? nullptr
                                 : fromMaker(DiskScreenViews::displayModeMaker(mode), localized("display_mode_bitmap"));
    case DisplayMode::isoFinder:
        // The finder's key carries the history entry, so unlike hex and bitmap it is rebuilt when
        // the entry changes. Without an entry the key is just "isoFinder:".
        key = "isoFinder:" + (screen ? screen->id.text() : std::string());
        return key == screenKey_
                   ? nullptr
                   : fromMaker(DiskScreenViews::displayModeMaker(mode), localized("iso_finder_view_button"));
    // Structure mode goes on below the switch, where the view depends on the kind of the current
    // screen.
    case DisplayMode::structure:
        break;
    }
    if (!screen) {
        key = "structure:none";
        return key == screenKey_ ? nullptr : new QWidget(screensPage_);
    }
    key = "structure:" + screen->id.text();
    if (key == screenKey_) return nullptr;
    // Node screens get the window's findings cache and error search flag, so both outlast a single
    // screen.
    if (const auto* node = screen->kind.as<DiskScreenKind::Node>())
        return new DiskNodeScreen(model, node->nodeID, showsErrorSearch_, model.hex().structureRevealRequest, findings_,
                                  panelActions_, document_.services().settings, screensPage_);
    // A hex jump shows in hex mode; in structure mode there is nothing under it.
    if (screen->kind.kindCase() == DiskScreenKind::Case::hexJump) return new QWidget(screensPage_);
    return fromMaker(DiskScreenViews::screenMaker(screen->kind.kindCase()), screen->title);
}

void DiskWindow::refreshFrame() {
    // The selector names the root alone, so the widgets inside it do not take on the border. An
    // empty style sheet removes the frame again.
    root_->setStyleSheet(session().isUnlockedForEditing.get()
                             ? QStringLiteral("#diskWindowRoot { border: 4px solid red; }")
                             : QString());
}

namespace {

const char* analysisTitleKey(DiskAnalysisOverride analysis) {
    switch (analysis) {
    case DiskAnalysisOverride::mbr: return "structure_macro_mbr";
    case DiskAnalysisOverride::vbr: return "structure_macro_vbr";
    case DiskAnalysisOverride::dosFloppy: break;
    }
    return "structure_macro_dos_floppy";
}

} // namespace

// Chooses the title from the best source there is: a file's name first, then the session's source
// title, then the generic window title. Three observables lead here, so it can run several times
// while one disk opens.
void DiskWindow::updateWindowTitle() {
    DiskSession& model = session();
    if (const auto& url = model.sourceURL.get()) {
        const QString path = QString::fromStdString(url->string());
        // The document first: the title change names the active document.
        document_.setFilePath(path);
        setWindowFilePath(path);
        // A window opened with a chosen analysis says so: beside the file's own
        // window, or another analysis of it, it is told apart by its title.
        const QString name = QString::fromStdString(url->filename().string());
        const auto analysis = document_.analysisOverride();
        // With an analysis chosen, the format joins the file name and the analysis title; without
        // one the title is the bare file name.
        setWindowTitle(analysis ? uiFormat("window_title_analysis_format",
                                           {name.toStdString(), uiText(analysisTitleKey(*analysis)).toStdString()})
                                : name);
        // The flag keeps later title updates from noting the same window's file again.
        if (!notedRecentImage_) {
            notedRecentImage_ = true;
            if (auto& note = document_.services().noteRecentDocument) note(path);
        }
        return;
    }
    const std::string& title = model.sourceTitle.get();
    if (title.empty()) {
        // A source title without a file URL is either a device or an image known by its title. The
        // cast yields null for a missing source, and then the document's kind decides.
        setWindowTitle(uiText("disk_window_title"));
    } else if (dynamic_cast<PrivilegedDeviceSectorSource*>(model.source.get().get()) ||
               document_.kind() == DiskDocument::Kind::physicalDisk) {
        setWindowTitle(uiFormat("disk_window_title_device_format", {title}));
        document_.noteRecentDeviceReference();
    } else {
        // A source titled "backup" that is no device shows as "backup.img".
        setWindowTitle(QString::fromStdString(title + ".img"));
    }
}

// Delays the overlay so that short loads do not flicker: with the delay of 300 ms, a load of 120
// ms shows nothing, and one of 900 ms shows the overlay for about its last 600 ms. Another true
// restarts the wait.
void DiskWindow::loadingChanged(bool loading) {
    if (loading) {
        loadingDelay_->start();
        return;
    }
    // Both are needed, because the load can end before or after the timer has fired.
    loadingDelay_->stop();
    loadingOverlay_->hide();
}

void DiskWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // A hidden overlay can be skipped, as the timer sets its geometry before showing it.
    if (loadingOverlay_->isVisible()) loadingOverlay_->setGeometry(content_->geometry());
}

void DiskWindow::toggleLock() {
    DiskSession& model = session();
    if (!DiskControlBar::lockButtonEnabled(model)) return;
    auto& prompts = DiskWindowPrompts::shared();
    if (model.isUnlockedForEditing.get()) {
        // A refusal leaves the disk unlocked and the staged edits in place.
        if (!document_.confirmDroppingEdits(this)) return;
        model.lockEditing();
        return;
    }
    // The red frame is not set here; it follows from the subscription to the unlocked state.
    if (prompts.confirmOrKeep(this, uiText("disk_unlock_warning_title"), uiText("disk_unlock_warning_body"),
                              uiText("action_unlock"), uiText("action_dont_unlock")))
        model.unlockForEditing();
}

// The document has the last word: if it refuses, the event is ignored and the window stays open.
// Otherwise closing the window also ends the document.
void DiskWindow::closeEvent(QCloseEvent* event) {
    if (!document_.prepareToClose(this)) {
        event->ignore();
        return;
    }
    event->accept();
    // The window's own close handling is still running and uses the document, so its deletion
    // waits for the event loop.
    document_.deleteLater();
}

} // namespace kx
