#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

namespace kx {

// The questions and messages of the disk windows and the chooser. The
// program answers them with message boxes and file panels; tests install
// scripted answers.
class DiskWindowPrompts {
public:
    virtual ~DiskWindowPrompts() = default;

    // A destructive question (title, text, the button that goes on); true goes on.
    virtual bool confirm(QWidget* parent, const QString& title, const QString& text, const QString& action) = 0;
    // The same, with the button that leaves things as they are named
    // ("Don't Unlock") in place of Cancel.
    virtual bool confirmOrKeep(QWidget* parent, const QString& title, const QString& text, const QString& action,
                               const QString& keep) {
        (void)keep;
        return confirm(parent, title, text, action);
    }
    virtual void inform(QWidget* parent, const QString& title, const QString& text) = 0;
    // A message that something ended as asked: no warning. Scripted answers
    // record it as they record inform.
    virtual void report(QWidget* parent, const QString& title, const QString& text) { inform(parent, title, text); }
    // An existing file to open as a disk image; nothing when cancelled.
    virtual std::optional<QString> chooseImageFile(QWidget* parent) = 0;
    // Where to create a new ISO image; nothing when cancelled.
    virtual std::optional<QString> chooseNewISOPath(QWidget* parent) = 0;
    // Where to write a copy of the disk, proposing a name (a path for an image
    // file: the panel starts in its folder); nothing when cancelled.
    virtual std::optional<QString> chooseImageDestination(QWidget* parent, const QString& defaultName) = 0;

    static DiskWindowPrompts& shared();
    // Replaces the shared instance (tests); nullptr restores the dialogs.
    static void install(DiskWindowPrompts* prompts);
};

} // namespace kx
