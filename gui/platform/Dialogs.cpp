/*
 * Asks the document layer's questions with modal Qt dialogs and turns the user's choice into a
 * plain value. Callers go through Dialogs::shared(), which picks between an installed replacement
 * and a built-in Qt instance. The message boxes take their wording from localized texts by key,
 * and the yes-or-no questions share one pattern: build the box, run it, then compare the clicked
 * button with the one that confirms.
 */
#include "platform/Dialogs.h"

#include "foundation/Localizer.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTextBoundaryFinder>

namespace kx {
namespace {

QString text(const char* key) { return QString::fromStdString(localized(key)); }

QString formatted(const char* key, const QString& arg) {
    return QString::fromStdString(localizedFormat(key, {arg.toStdString()}));
}

// A document name that the message's word wrap keeps on one line: its spaces
// become no-break spaces and every other break opportunity gets a word joiner.
QString unbreakable(const QString& name) {
    QString spaced = name;
    // The spaces go first, so that the boundary search below no longer finds breaks at them. The
    // replacement is one character for one, so the length stays the same.
    spaced.replace(QLatin1Char(' '), QChar(0x00A0));
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, spaced);
    QString out;
    qsizetype last = 0;
    // The search answers -1 when it runs out, and the end of the text counts as a boundary too;
    // both end the loop, so no joiner is added at the end. For my-file.txt with a boundary at 3,
    // out becomes my-, then U+2060, then file.txt. An empty name skips the loop and comes back
    // empty.
    for (qsizetype at = breaks.toNextBoundary(); at > 0 && at < spaced.size(); at = breaks.toNextBoundary()) {
        out += QStringView(spaced).mid(last, at - last);
        out += QChar(0x2060);
        last = at;
    }
    out += QStringView(spaced).mid(last);
    return out;
}

class QtDialogs final : public Dialogs {
public:
    QStringList chooseFilesToOpen(QWidget* parent) override {
        return QFileDialog::getOpenFileNames(parent);
    }

    std::optional<QString> chooseFileToOpen(QWidget* parent, const QString& message,
                                            const QString& startFolder) override {
        QFileDialog dialog(parent, message, startFolder);
        dialog.setFileMode(QFileDialog::ExistingFile);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
        return dialog.selectedFiles().front();
    }

    std::optional<QString> chooseSavePath(QWidget* parent, const QString& suggestedName) override {
        const QString path = QFileDialog::getSaveFileName(parent, QString(), suggestedName);
        // Qt answers a cancelled dialog with an empty string, which becomes nullopt here.
        if (path.isEmpty()) return std::nullopt;
        return path;
    }

    SaveChangesAnswer askSaveChanges(QWidget* parent, const QString& documentName) override {
        QMessageBox box(QMessageBox::Warning, text("app_name"), formatted("save_changes_question", unbreakable(documentName)),
                        QMessageBox::NoButton, parent);
        box.setInformativeText(text("save_changes_informative"));
        QPushButton* save = box.addButton(text("save_changes_save"), QMessageBox::AcceptRole);
        QPushButton* discard = box.addButton(text("save_changes_discard"), QMessageBox::DestructiveRole);
        box.addButton(text("save_changes_cancel"), QMessageBox::RejectRole);
        box.setDefaultButton(save);
        box.exec();
        // Custom buttons have no standard code that exec() could return, so the answer is found by
        // comparing pointers. Whatever is neither save nor discard counts as cancel, including
        // closing the box with Escape, so unsaved changes are not dropped by accident.
        if (box.clickedButton() == save) return SaveChangesAnswer::save;
        if (box.clickedButton() == discard) return SaveChangesAnswer::discard;
        return SaveChangesAnswer::cancel;
    }

    // True only when the destructive button itself was clicked; the cancel button and Escape both
    // give false.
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

    bool confirmSaveDeletedFile(QWidget* parent, const QString& documentName) override {
        QMessageBox box(QMessageBox::Warning, text("app_name"), formatted("save_deleted_on_disk_question", documentName),
                        QMessageBox::NoButton, parent);
        box.setInformativeText(text("save_deleted_on_disk_informative"));
        // The same label as for saving over a changed file, but with the accept role: the file is
        // gone, so there is no newer content on disk to overwrite.
        QPushButton* save = box.addButton(text("save_changed_on_disk_confirm"), QMessageBox::AcceptRole);
        box.addButton(text("save_changes_cancel"), QMessageBox::RejectRole);
        box.exec();
        return box.clickedButton() == save;
    }

    void presentError(QWidget* parent, const QString& message, const QString& detail) override {
        QMessageBox box(QMessageBox::Critical, text("app_name"), message, QMessageBox::Ok, parent);
        // Without a detail the box shows the message alone.
        if (!detail.isEmpty()) box.setInformativeText(detail);
        box.exec();
    }
};

// Holds the replacement instance in a function-local static, so it is ready whenever install() or
// shared() is first called. The reference lets install() assign to it. The pointer is not owned:
// whoever installs an object keeps it alive until another one or nullptr is installed.
Dialogs*& installed() {
    static Dialogs* dialogs = nullptr;
    return dialogs;
}

} // namespace

Dialogs& Dialogs::shared() {
    static QtDialogs qtDialogs;
    // The choice is made on each call, so a reference kept from before an install() still leads to
    // the earlier instance.
    return installed() ? *installed() : qtDialogs;
}

void Dialogs::install(Dialogs* dialogs) { installed() = dialogs; }

} // namespace kx
