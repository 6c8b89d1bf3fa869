#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

namespace kx {

enum class SaveChangesAnswer { save, discard, cancel };

// The questions the document layer asks the user. The shared instance shows
// Qt dialogs; tests install scripted answers.
class Dialogs {
public:
    virtual ~Dialogs() = default;

    // Several existing files; empty when cancelled.
    virtual QStringList chooseFilesToOpen(QWidget* parent) = 0;
    // One existing file, with a message saying what it is for, starting in
    // the folder given (the working folder when empty); nothing when cancelled.
    virtual std::optional<QString> chooseFileToOpen(QWidget* parent, const QString& message,
                                                    const QString& startFolder) = 0;
    // A path to save to; nothing when cancelled.
    virtual std::optional<QString> chooseSavePath(QWidget* parent, const QString& suggestedName) = 0;
    virtual SaveChangesAnswer askSaveChanges(QWidget* parent, const QString& documentName) = 0;
    virtual bool confirmRevert(QWidget* parent, const QString& documentName) = 0;
    // The file was changed on disk since it was opened: save over it anyway?
    virtual bool confirmSaveOverChangedFile(QWidget* parent, const QString& documentName) = 0;
    // The file was deleted since it was opened: save it again anyway?
    virtual bool confirmSaveDeletedFile(QWidget* parent, const QString& documentName) = 0;
    virtual void presentError(QWidget* parent, const QString& message, const QString& detail) = 0;

    static Dialogs& shared();
    // Replaces the shared instance (tests); nullptr restores the Qt dialogs.
    static void install(Dialogs* dialogs);
};

} // namespace kx
