/*
 * Runs one shared top-level window that ends either in an opened disk document or in the cancel
 * callback. A stacked widget holds its pages: the disk list or a loading label first, then a
 * password page whose completion callback decides what follows. Each way to a disk passes through
 * finishOpening, which sets opened_ before closing, and closeEvent reads that flag to tell success
 * from giving up. What is still needed from the window must be taken out before finishOpening,
 * because closing clears onCancel_ and the shared pointer. A saved reference is looked up in the
 * background and its result returns to the main thread guarded by alive_.
 */
#include "diskwindow/DiskChooserWindow.h"

#include "disk/DiskDeviceEnumerator.h"
#include "diskwindow/AdminPasswordPrompt.h"
#include "diskwindow/DiskDeviceCard.h"
#include "diskwindow/DiskDocument.h"
#include "diskwindow/DiskWindowServices.h"
#include "diskwindow/DiskWindowTexts.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoopLocker>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace kx {
namespace {

// A QPointer turns null by itself when the window is destroyed, so the shared entry cannot dangle
// even if closeEvent did not clear it.
QPointer<DiskChooserWindow>& sharedChooser() {
    static QPointer<DiskChooserWindow> chooser;
    return chooser;
}

void bringForward(QWidget* window) {
    window->show();
    window->raise();
    window->activateWindow();
}

// A new chooser opens centred over the window it was asked from, else over
// the screen, never at the window manager's corner over a menu bar.
void placeCentred(QWidget* chooser) {
    QWidget* over = QApplication::activeWindow();
    const QRect area = over && over != chooser ? over->frameGeometry()
                       : QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                          : QRect();
    // With an area centred at (960, 540) and a chooser of 700 by 500, the window moves to (610,
    // 290). The chooser must already have its final size, so callers resize it first.
    if (area.isValid()) chooser->move(area.center() - QPoint(chooser->width() / 2, chooser->height() / 2));
}

} // namespace

DiskChooserWindow::DiskChooserWindow(DiskWindowServices& services, std::function<void()> onCancel)
    : QWidget(nullptr, Qt::Window), services_(services), onCancel_(std::move(onCancel)),
      pages_(new QStackedWidget(this)) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(uiText("disk_open_menu_item"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pages_);
    // Like any other window: Escape and Close end it without opening a disk.
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(QKeySequence::Close)}) {
        auto* shortcut = new QShortcut(keys, this);
        connect(shortcut, &QShortcut::activated, this, &QWidget::close);
    }
}

// Work still on its way back to the main thread holds a weak reference to this flag and gives up
// when it is gone or false.
DiskChooserWindow::~DiskChooserWindow() { *alive_ = false; }

DiskChooserWindow* DiskChooserWindow::current() { return sharedChooser(); }

DiskChooserWindow* DiskChooserWindow::showChooser(DiskWindowServices& services, std::function<void()> onCancel) {
    // An open chooser is returned as it is, in whichever form it was opened. The onCancel passed
    // with this call is then dropped, and the earlier one stays in force.
    if (auto* open = current()) {
        bringForward(open);
        return open;
    }
    auto* chooser = new DiskChooserWindow(services, std::move(onCancel));
    // The picker is made after the constructor because its callback needs the finished chooser.
    // Capturing the raw pointer works since the picker is a descendant of that chooser and goes
    // with it.
    chooser->picker_ = new DiskDevicePicker(
        services,
        [chooser](std::optional<DiskDevicePicker::Selection> selection) {
            chooser->handleSelection(std::move(selection));
        },
        chooser->pages_);
    chooser->pages_->addWidget(chooser->picker_);
    chooser->resize(700, 500);
    placeCentred(chooser);
    sharedChooser() = chooser;
    bringForward(chooser);
    return chooser;
}

DiskChooserWindow* DiskChooserWindow::showPasswordPrompt(DiskWindowServices& services,
                                                         const DeviceReference& reference,
                                                         std::function<void()> onCancel) {
    if (auto* open = current()) {
        bringForward(open);
        return open;
    }
    auto* chooser = new DiskChooserWindow(services, std::move(onCancel));
    chooser->status_ = new QLabel(uiText("disk_picker_loading_label"), chooser->pages_);
    chooser->status_->setAlignment(Qt::AlignCenter);
    chooser->pages_->addWidget(chooser->status_);
    chooser->resize(400, 200);
    placeCentred(chooser);
    sharedChooser() = chooser;
    bringForward(chooser);
    chooser->resolveReference(reference);
    return chooser;
}

void DiskChooserWindow::resolveReference(const DeviceReference& reference) {
    // The saved disk is looked for among the attached ones before any password
    // is asked, and shown, so the user sees which disk will open.
    Executor& executor = services_.executor;
    // The background part works on copies of the reference, diskUtility and naming and does not
    // touch the window. The captured this is used only on the main thread, after the alive check.
    executor.runInBackground([&executor, alive = std::weak_ptr<bool>(alive_), this, reference,
                              utility = services_.diskUtility, naming = services_.naming] {
        auto found = std::make_shared<std::optional<DiskDevice>>(
            DeviceReference::resolveAttachedDevice(reference, DiskDeviceEnumerator(utility, naming)));
        executor.postToMain([alive, this, found] {
            if (auto living = alive.lock(); !living || !*living) return;
            if (!*found) {
                // Not attached, or not to be told apart: the user picks it from the list.
                // The list stands in for this window: closing it without a disk
                // is what closing this one would have been.
                DiskWindowServices& services = services_;
                // The callback is moved out first: finishOpening closes the window, and closeEvent
                // would otherwise discard it before the list could take it over.
                auto cancel = std::exchange(onCancel_, nullptr);
                // Closing also clears the shared pointer, so the showChooser call below makes a
                // new window instead of returning this one.
                finishOpening();
                showChooser(services, std::move(cancel))->showNotice(uiText("device_reference_missing"));
                return;
            }
            resolved_ = **found;
            const DiskDevice device = **found;
            QString details = uiFormat("resolved_device_format", {device.devicePath(), binaryByteCountText(device.size),
                                                                  device.serialNumber.value_or("–")});
            askPassword(device, details, [this, device](std::optional<SecretText> password) {
                // Without a password the window closes with opened_ still false, so closeEvent
                // runs the cancel callback. There is no list to go back to in this form.
                if (!password) {
                    close();
                    return;
                }
                DiskWindowServices& services = services_;
                finishOpening();
                DiskDocument::openDevice(services, {device, std::move(*password), std::nullopt, false});
            });
        });
    });
}

void DiskChooserWindow::askPassword(const DiskDevice& device, const QString& details,
                                    std::function<void(std::optional<SecretText>)> completion) {
    prompt_ = new AdminPasswordPrompt(DiskDeviceCard::displayName(device), std::move(completion), pages_);
    prompt_->setDetails(details);
    pages_->addWidget(prompt_);
    pages_->setCurrentWidget(prompt_);
    prompt_->focusField();
}

void DiskChooserWindow::handleSelection(std::optional<DiskDevicePicker::Selection> selection) {
    if (!selection) {
        close();
        return;
    }
    if (const auto* image = std::get_if<std::filesystem::path>(&*selection)) {
        DiskWindowServices& services = services_;
        const auto path = *image;
        // Has to be asked for here, because closeEvent leaves the picker alone once opened_ is
        // set.
        picker_->remountUnmounted();
        finishOpening();
        DiskDocument::openImage(services, {path, std::nullopt, false, false, false});
        return;
    }
    const auto choice = std::get<DiskDevicePicker::DeviceChoice>(*selection);
    askPassword(choice.device, {}, [this, choice](std::optional<SecretText> password) {
        // This callback belongs to the prompt, so the prompt is removed with deleteLater and not
        // deleted while its own callback runs. prompt_ is cleared at once, which makes
        // passwordPrompt() return null from here on.
        QPointer<AdminPasswordPrompt> prompt = prompt_;
        prompt_ = nullptr;
        if (!password) {
            // Back to the list, with its disks and unlock marks.
            pages_->setCurrentWidget(picker_);
            if (prompt) prompt->deleteLater();
            return;
        }
        DiskWindowServices& services = services_;
        // A disk that is to start unlocked is named to the picker by its bsdName; otherwise
        // nothing is passed, as in the image case.
        picker_->remountUnmounted(choice.startUnlocked ? std::optional(choice.device.bsdName) : std::nullopt);
        finishOpening();
        DiskDocument::openDevice(services, {choice.device, std::move(*password), choice.partitionSlot,
                                            choice.startUnlocked});
    });
}

QString DiskChooserWindow::notice() const { return notice_ ? notice_->text() : QString(); }

// The label is created on the first call and put at index 0, above the pages; later calls only
// replace its text. The cast relies on the constructor having installed a QVBoxLayout.
void DiskChooserWindow::showNotice(const QString& text) {
    if (!notice_) {
        notice_ = new QLabel(this);
        notice_->setWordWrap(true);
        notice_->setContentsMargins(12, 12, 12, 0);
        static_cast<QVBoxLayout*>(layout())->insertWidget(0, notice_);
    }
    notice_->setText(text);
}

void DiskChooserWindow::finishOpening() {
    // Must come before close(), which runs closeEvent synchronously and would otherwise treat this
    // as a cancel.
    opened_ = true;
    // What follows (a disk window, or the list) is made after this window has
    // closed: the program keeps running until the event loop turns again.
    QTimer::singleShot(0, qApp, [keepRunning = std::make_shared<QEventLoopLocker>()] {});
    close();
}

void DiskChooserWindow::closeEvent(QCloseEvent* event) {
    if (!opened_) {
        if (picker_) picker_->remountUnmounted();
        // Emptying the member before the call keeps the callback from running a second time if it
        // leads to another close.
        if (auto cancel = std::exchange(onCancel_, nullptr)) cancel();
    }
    onCancel_ = nullptr;
    // Cleared at close and not left to the QPointer, since WA_DeleteOnClose destroys the window
    // later and a new chooser may be asked for before that.
    if (sharedChooser() == this) sharedChooser() = nullptr;
    event->accept();
}

} // namespace kx
