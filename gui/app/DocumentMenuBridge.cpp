/*
 * Follows the active document for the File menu. refresh() takes the controller's current
 * document, swaps two signal connections when it changes and recomputes the observables; those
 * signals call refresh() again, so the flags follow the document between window switches. The
 * commands act on the document seen by the last refresh and do nothing without one.
 */
#include "app/DocumentMenuBridge.h"

#include "app/DocumentController.h"

namespace kx {

// The connected lambdas capture this bridge but are bound to the document's lifetime, so a
// document that outlives the bridge would otherwise call into a destroyed object.
DocumentMenuBridge::~DocumentMenuBridge() {
    QObject::disconnect(editedObservation_);
    QObject::disconnect(commandsObservation_);
}

void DocumentMenuBridge::refresh() {
    GeneralDocument* document = controller_.currentDocument();
    if (document && document != current_) {
        QObject::disconnect(editedObservation_);
        QObject::disconnect(commandsObservation_);
        current_ = document;
        editedObservation_ = QObject::connect(document, &GeneralDocument::editedChanged, document, [this](bool) { refresh(); });
        commandsObservation_ = QObject::connect(document, &GeneralDocument::commandsChanged, document, [this] { refresh(); });
    } else if (!document && current_) {
        QObject::disconnect(editedObservation_);
        QObject::disconnect(commandsObservation_);
        current_ = nullptr;
    }
    GeneralDocument* d = current_;
    canSave.set(d && d->validate(DocumentAction::save));
    canRevert.set(d && d->validate(DocumentAction::revert));
    // Must be set before canDuplicate, which reads it back to choose between checking duplicate
    // and saveAs.
    duplicateUsesModernSemantics.set(d ? d->duplicateUsesModernSemantics() : true);
    canDuplicate.set(d && d->validate(duplicateUsesModernSemantics.get() ? DocumentAction::duplicate : DocumentAction::saveAs));
}

void DocumentMenuBridge::duplicate() {
    if (!current_) return;
    current_->perform(duplicateUsesModernSemantics.get() ? DocumentAction::duplicate : DocumentAction::saveAs);
}

void DocumentMenuBridge::sendToCurrentDocument(DocumentAction action) {
    if (current_) current_->perform(action);
}

} // namespace kx
