#pragma once

#include "app/DocumentWindow.h"
#include "app/GeneralDocumentModel.h"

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
    DocumentWindow* window() const { return window_; }

    bool validate(DocumentAction action) const;
    void perform(DocumentAction action);

    // Each answers whether the bytes are now on disk.
    bool save();
    bool saveAs();
    // Reads the file again, after asking when there are edits.
    void revert();
    // Writes the bytes whole, replacing the file in one step; on failure the
    // message says why and the old file is untouched.
    bool writeTo(const QString& path, QString* message);

    // The bytes of a finished read.
    void takeBytes(Bytes bytes);

signals:
    void editedChanged(bool edited);
    void pathChanged();

private:
    DocumentController& controller_;
    GeneralDocumentModel model_;
    QString path_;
    int untitledNumber_ = 1;
    bool edited_ = false;
    // Successful writes, so that a revert read before one is not applied.
    std::uint64_t saveCount_ = 0;
    QPointer<DocumentWindow> window_;
};

} // namespace kx
