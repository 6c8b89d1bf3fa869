#pragma once

#include "app/GeneralDocument.h"
#include "foundation/Observable.h"

#include <QMetaObject>
#include <QPointer>

namespace kx {

class DocumentController;

// Tells the File menu which document is current and what Save, Save As (or
// Duplicate) and Revert may do with it; the menu's actions go through it.
class DocumentMenuBridge {
public:
    explicit DocumentMenuBridge(DocumentController& controller) : controller_(controller) {}
    ~DocumentMenuBridge();

    Observable<bool> canSave{false};
    Observable<bool> canRevert{false};
    Observable<bool> canDuplicate{false};
    Observable<bool> duplicateUsesModernSemantics{true};

    GeneralDocument* currentDocument() const { return current_; }

    // Looks at the active window again; also run whenever the current
    // document's edited state changes.
    void refresh();
    void duplicate();
    void sendToCurrentDocument(DocumentAction action);

private:
    DocumentController& controller_;
    QPointer<GeneralDocument> current_;
    QMetaObject::Connection editedObservation_;
    QMetaObject::Connection commandsObservation_;
};

} // namespace kx
