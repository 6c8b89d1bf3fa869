#pragma once

#include "app/GeneralDocument.h"
#include "diskwindow/DiskDocument.h"
#include "foundation/Observable.h"

#include <QPointer>

#include <vector>

namespace kx {

// A disk window's document among the program's documents, so that menus,
// recents, window placement and start-up treat it like any other. The disk
// side owns the window and the session; this entry leaves when they go.
// It is never saved or reverted; Duplicate saves a copy of the image.
class DiskImageDocument : public GeneralDocument {
    Q_OBJECT
public:
    DiskImageDocument(DocumentController& controller, DiskDocument& disk);
    ~DiskImageDocument() override;

    DiskDocument* disk() const { return disk_; }

    bool duplicateUsesModernSemantics() const override { return true; }
    QMainWindow* documentWindow() const override;
    bool validate(DocumentAction action) const override;
    // Duplicate starts the window's write-to-image flow, or beeps.
    void perform(DocumentAction action) override;
    // Staged edits are asked about like a file's, and dropped only on close.
    bool askToQuit() override;
    bool closeForQuit() override;

    // The source is open and no copy is being written.
    virtual bool canSaveImageCopy() const;

private:
    QPointer<DiskDocument> disk_;
    std::vector<Subscription> subscriptions_;
};

} // namespace kx
