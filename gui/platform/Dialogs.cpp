#include "platform/Dialogs.h"

#include "foundation/Localizer.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace kx {
namespace {

QString text(const char* key) { return QString::fromStdString(localized(key)); }

QString formatted(const char* key, const QString& arg) {
    return QString::fromStdString(localizedFormat(key, {arg.toStdString()}));
}

class QtDialogs final : public Dialogs {
public:
    QStringList chooseFilesToOpen(QWidget* parent) override {
        return QFileDialog::getOpenFileNames(parent);
    }

    std::optional<QString> chooseSavePath(QWidget* parent, const QString& suggestedName) override {
        const QString path = QFileDialog::getSaveFileName(parent, QString(), suggestedName);
        if (path.isEmpty()) return std::nullopt;
        return path;
    }

    SaveChangesAnswer askSaveChanges(QWidget* parent, const QString& documentName) override {
        QMessageBox box(QMessageBox::Warning, text("app_name"), formatted("save_changes_question", documentName),
                        QMessageBox::NoButton, parent);
        box.setInformativeText(text("save_changes_informative"));
        QPushButton* save = box.addButton(text("save_changes_save"), QMessageBox::AcceptRole);
        QPushButton* discard = box.addButton(text("save_changes_discard"), QMessageBox::DestructiveRole);
        box.addButton(text("save_changes_cancel"), QMessageBox::RejectRole);
        box.setDefaultButton(save);
        box.exec();
        if (box.clickedButton() == save) return SaveChangesAnswer::save;
        if (box.clickedButton() == discard) return SaveChangesAnswer::discard;
        return SaveChangesAnswer::cancel;
    }

    bool confirmRevert(QWidget* parent, const QString& documentName) override {
        QMessageBox box(QMessageBox::Warning, text("app_name"), formatted("revert_question", documentName),
                        QMessageBox::NoButton, parent);
        box.setInformativeText(text("revert_informative"));
        QPushButton* revert = box.addButton(text("revert_confirm"), QMessageBox::DestructiveRole);
        box.addButton(text("save_changes_cancel"), QMessageBox::RejectRole);
        box.exec();
        return box.clickedButton() == revert;
    }

    bool confirmSaveOverChangedFile(QWidget* parent, const QString& documentName) override {
        QMessageBox box(QMessageBox::Warning, text("app_name"), formatted("save_changed_on_disk_question", documentName),
                        QMessageBox::NoButton, parent);
        box.setInformativeText(text("save_changed_on_disk_informative"));
        QPushButton* save = box.addButton(text("save_changed_on_disk_confirm"), QMessageBox::DestructiveRole);
        box.addButton(text("save_changes_cancel"), QMessageBox::RejectRole);
        box.exec();
        return box.clickedButton() == save;
    }

    void presentError(QWidget* parent, const QString& message, const QString& detail) override {
        QMessageBox box(QMessageBox::Critical, text("app_name"), message, QMessageBox::Ok, parent);
        if (!detail.isEmpty()) box.setInformativeText(detail);
        box.exec();
    }
};

Dialogs*& installed() {
    static Dialogs* dialogs = nullptr;
    return dialogs;
}

} // namespace

Dialogs& Dialogs::shared() {
    static QtDialogs qtDialogs;
    return installed() ? *installed() : qtDialogs;
}

void Dialogs::install(Dialogs* dialogs) { installed() = dialogs; }

} // namespace kx
