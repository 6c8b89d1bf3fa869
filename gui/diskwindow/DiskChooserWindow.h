#pragma once

#include "disk/DeviceReference.h"
#include "disk/SecretText.h"
#include "diskwindow/DiskDevicePicker.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QStackedWidget;

namespace kx {

class AdminPasswordPrompt;
struct DiskWindowServices;

// The window through which a disk is opened: the list of attached disks,
// then the password for the chosen one; or, for a saved disk reference, the
// attached disk it resolves to and its password. At most one exists; asking
// for another brings it forward. onCancel runs once when the window closes
// without opening anything.
class DiskChooserWindow final : public QWidget {
    Q_OBJECT
public:
    static DiskChooserWindow* showChooser(DiskWindowServices& services, std::function<void()> onCancel = {});
    static DiskChooserWindow* showPasswordPrompt(DiskWindowServices& services, const DeviceReference& reference,
                                                 std::function<void()> onCancel = {});
    // The open chooser, if any.
    static DiskChooserWindow* current();

    ~DiskChooserWindow() override;

    // Nothing in the password-only form.
    DiskDevicePicker* picker() const { return picker_; }
    // While the password is asked for.
    AdminPasswordPrompt* passwordPrompt() const { return prompt_; }
    // Why the chooser shows the list (a saved disk that did not resolve); empty otherwise.
    QString notice() const;
    // The disk a saved reference resolved to, once resolved.
    const std::optional<DiskDevice>& resolvedDevice() const { return resolved_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    DiskChooserWindow(DiskWindowServices& services, std::function<void()> onCancel);
    void handleSelection(std::optional<DiskDevicePicker::Selection> selection);
    void askPassword(const DiskDevice& device, const QString& details,
                     std::function<void(std::optional<SecretText>)> completion);
    void resolveReference(const DeviceReference& reference);
    void finishOpening();
    void showNotice(const QString& text);

    DiskWindowServices& services_;
    std::function<void()> onCancel_;
    bool opened_ = false;
    QStackedWidget* pages_;
    DiskDevicePicker* picker_ = nullptr;
    AdminPasswordPrompt* prompt_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* notice_ = nullptr;
    std::optional<DiskDevice> resolved_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace kx
