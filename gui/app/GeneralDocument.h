#pragma once

#include "app/DocumentWindow.h"
#include "document/GeneralDocumentModel.h"
#include "document/DocumentFile.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

namespace kx {

class DocumentController;
class DocumentWindow;

enum class DocumentAction { save, saveAs, duplicate, revert };

// An ordinary file opened as bytes: it owns the model, knows its path and
// whether it was edited, and saves, saves as and reverts.
class GeneralDocument : public QObject {
    Q_OBJECT
public:
    explicit GeneralDocument(DocumentController& controller);
    ~GeneralDocument() override;

    GeneralDocumentModel& model() { return model_; }
    DocumentController& controller() { return controller_; }

    // Empty for a new document that was never saved.
    QString path() const { return path_; }
    void setPath(const QString& path);
    QString displayName() const;
    void setUntitledNumber(int number) { untitledNumber_ = number; }

    bool isEdited() const { return edited_; }
    void setEdited(bool edited);

    // Disk documents duplicate; an ordinary file answers with Save As.
    virtual bool duplicateUsesModernSemantics() const { return false; }

    // Creates the window (not shown) with the document's root view.
    virtual void makeDocumentWindow();
    // The file window; none for a disk document.
    DocumentWindow* window() const { return window_; }
    // The window of the document, whatever kind it is.
    virtual QMainWindow* documentWindow() const;
    // What the next start reopens when this document was active last; empty
    // for a document with no file.
    virtual QString lastActiveURL() const { return path_; }

    virtual bool validate(DocumentAction action) const;
    virtual void perform(DocumentAction action);

    // Each starts writing the bytes in the background and answers whether it
    // started (not when the user cancelled, or declined to overwrite a file
    // changed since it was opened). The bytes cannot be edited meanwhile.
    bool save();
    bool saveAs();
    bool isSaving() const { return saving_ != nullptr; }
    void cancelSave();
    // Handles events until the running save has ended; answers whether the
    // last save wrote the bytes.
    bool waitForSave();
    // Reads the file again, after asking when there are edits.
    void revert();

    // Quit asks about every window before it closes any. askToQuit puts the
    // question of this window (false: the user cancelled, or the window cannot
    // close now); finishQuit saves when the user said so (false when that
    // failed); closeForQuit then closes the window without asking again.
    // forgetQuitAnswer drops the answer of a quit that was called off.
    virtual bool askToQuit();
    bool finishQuit();
    virtual bool closeForQuit();
    void forgetQuitAnswer() { quitAnswered_ = quitSaves_ = false; }
    bool quitAnswered() const { return quitAnswered_; }

    // The store of a finished open or revert read, and the file's stamp then.
    void takeStore(std::shared_ptr<ByteStore> store, std::optional<FileStamp> stamp);

Q_SIGNALS:
    void editedChanged(bool edited);
    // What validate answers may have changed for another reason than edits.
    void commandsChanged();
    void pathChanged();
    void savingChanged(bool saving);
    // Bytes written of the running save.
    void saveProgress(std::uint64_t done, std::uint64_t total);
    void saveFinished(bool saved);

private:
    struct SaveTask;
    bool startSave(const QString& path, bool becomesPath);
    void finishSave(const QString& path, bool becomesPath, DocumentSaveOutcome outcome);

    DocumentController& controller_;
    GeneralDocumentModel model_;
    QString path_;
    // What the file was when it was opened or last saved.
    std::optional<FileStamp> stamp_;
    int untitledNumber_ = 1;
    bool edited_ = false;
    // Successful writes, so that a revert read before one is not applied.
    std::uint64_t saveCount_ = 0;
    std::shared_ptr<SaveTask> saving_;
    bool lastSaveSucceeded_ = false;
    bool quitAnswered_ = false;
    bool quitSaves_ = false;
    QPointer<DocumentWindow> window_;
};

} // namespace kx
