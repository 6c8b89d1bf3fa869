/*
 * Asks the disk windows' questions with modal Qt message boxes and file panels and hands the
 * answers back. Callers go through shared(), which gives the installed replacement if there is one
 * and the dialogs otherwise. A question or panel blocks until the user has answered; a dismissed
 * question counts as a no, and a cancelled panel gives an empty optional. Before a box is shown,
 * its text is made wrappable and its width fitted to the title.
 */
#include "diskwindow/DiskWindowPrompts.h"

#include "foundation/Localizer.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>

namespace kx {
namespace {

QString text(const char* key) { return QString::fromStdString(localized(key)); }

// A long run without spaces (the hex of a staged name) may break every 32
// characters, so that it wraps inside the box instead of running off its edge.
QString breakable(const QString& body) {
    constexpr int run = 32;
    QString out;
    int sinceSpace = 0;
    for (const QChar c : body) {
        if (c.isSpace()) {
            sinceSpace = 0;
        } else if (++sinceSpace > run) {
            // A zero-width space allows a line break here without showing anything. The count
            // restarts at 1 because the current character already belongs to the new run: 70
            // characters without a space get breaks before the 33rd and the 65th.
            out += QChar(0x200B);
            sinceSpace = 1;
        }
        out += c;
    }
    return out;
}

// The message box is made wide enough that the window manager shows its
// whole title, with room for the title bar's buttons.
void fitTitle(QMessageBox& box, const QString& title) {
    const int width = box.fontMetrics().horizontalAdvance(title) + 160;
    // The spacer takes a new last row across all columns, so it sets a least width without using a
    // cell of the text or the buttons. With another kind of layout the box keeps its own width.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                      grid->columnCount());
}

class MessageBoxPrompts final : public DiskWindowPrompts {
public:
    bool confirm(QWidget* parent, const QString& title, const QString& body, const QString& action) override {
        return confirmOrKeep(parent, title, body, action, text("action_cancel"));
    }
    bool confirmOrKeep(QWidget* parent, const QString& title, const QString& body, const QString& action,
                       const QString& keep) override {
        QMessageBox box(QMessageBox::Warning, title, title, QMessageBox::NoButton, parent);
        box.setInformativeText(breakable(body));
        fitTitle(box, title);
        QPushButton* go = box.addButton(action, QMessageBox::DestructiveRole);
        // The button that leaves things as they are is the default, so Enter on a freshly opened
        // box does not go on.
        box.setDefaultButton(box.addButton(keep, QMessageBox::RejectRole));
        box.exec();
        // True needs a click on the action button itself; Escape and closing the box give false.
        return box.clickedButton() == go;
    }
    void inform(QWidget* parent, const QString& title, const QString& body) override {
        show(QMessageBox::Warning, parent, title, body);
    }
    void report(QWidget* parent, const QString& title, const QString& body) override {
        show(QMessageBox::Information, parent, title, body);
    }
    static void show(QMessageBox::Icon icon, QWidget* parent, const QString& title, const QString& body) {
        QMessageBox box(icon, title, title, QMessageBox::Ok, parent);
        box.setInformativeText(breakable(body));
        fitTitle(box, title);
        box.exec();
    }
    std::optional<QString> chooseImageFile(QWidget* parent) override {
        const QString path = QFileDialog::getOpenFileName(parent, text("disk_picker_choose_image_button"));
        if (path.isEmpty()) return std::nullopt;
        return path;
    }
    std::optional<QString> chooseNewISOPath(QWidget* parent) override {
        const QString path = QFileDialog::getSaveFileName(parent, text("new_iso_save_panel_title"),
                                                          text("new_iso_default_filename"));
        if (path.isEmpty()) return std::nullopt;
        return path;
    }
    std::optional<QString> chooseImageDestination(QWidget* parent, const QString& defaultName) override {
        const QString path = QFileDialog::getSaveFileName(parent, text("disk_write_image_save_panel_title"), defaultName);
        if (path.isEmpty()) return std::nullopt;
        return path;
    }
};

// Returns the pointer by reference, so that install() assigns the same one shared() reads. Null
// stands for the dialogs.
DiskWindowPrompts*& installed() {
    static DiskWindowPrompts* prompts = nullptr;
    return prompts;
}

} // namespace

DiskWindowPrompts& DiskWindowPrompts::shared() {
    static MessageBoxPrompts standard;
    return installed() ? *installed() : standard;
}

// The pointer is not owned: a replacement must live until another one or nullptr is installed.
void DiskWindowPrompts::install(DiskWindowPrompts* prompts) { installed() = prompts; }

} // namespace kx
