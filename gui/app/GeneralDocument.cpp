#include "app/GeneralDocument.h"

#include "app/DocumentController.h"
#include "app/DocumentReader.h"
#include "app/DocumentWindow.h"
#include "foundation/Executor.h"
#include "foundation/Localizer.h"
#include "platform/Dialogs.h"

#include <QFileInfo>
#include <QSaveFile>

namespace kx {

GeneralDocument::GeneralDocument(DocumentController& controller) : controller_(controller) {}

GeneralDocument::~GeneralDocument() {
    delete window_.data();
}

void GeneralDocument::setPath(const QString& path) {
    if (path == path_) return;
    path_ = path;
    emit pathChanged();
}

QString GeneralDocument::displayName() const {
    if (!path_.isEmpty()) return QFileInfo(path_).fileName();
    if (untitledNumber_ <= 1) return QString::fromStdString(localized("untitled_document_name"));
    return QString::fromStdString(localizedFormat("untitled_document_name_numbered", {static_cast<std::int64_t>(untitledNumber_)}));
}

void GeneralDocument::setEdited(bool edited) {
    if (edited == edited_) return;
    edited_ = edited;
    emit editedChanged(edited);
}

void GeneralDocument::makeDocumentWindow() {
    if (window_) return;
    window_ = new DocumentWindow(*this);
    controller_.placeNewWindow(*window_);
}

bool GeneralDocument::validate(DocumentAction action) const {
    switch (action) {
    case DocumentAction::save:
    case DocumentAction::saveAs: return true;
    case DocumentAction::duplicate: return false;
    case DocumentAction::revert: return !path_.isEmpty() && edited_;
    }
    return false;
}

void GeneralDocument::perform(DocumentAction action) {
    if (!validate(action)) return;
    switch (action) {
    case DocumentAction::save: save(); break;
    case DocumentAction::saveAs: saveAs(); break;
    case DocumentAction::duplicate: break;
    case DocumentAction::revert: revert(); break;
    }
}

bool GeneralDocument::save() {
    if (path_.isEmpty()) return saveAs();
    QString message;
    if (!writeTo(path_, &message)) {
        Dialogs::shared().presentError(window_, QString::fromStdString(localizedFormat("save_failed", {displayName().toStdString()})), message);
        return false;
    }
    setEdited(false);
    return true;
}

bool GeneralDocument::saveAs() {
    auto target = Dialogs::shared().chooseSavePath(window_, path_.isEmpty() ? displayName() : path_);
    if (!target) return false;
    QString message;
    if (!writeTo(*target, &message)) {
        Dialogs::shared().presentError(window_, QString::fromStdString(localizedFormat("save_failed", {QFileInfo(*target).fileName().toStdString()})), message);
        return false;
    }
    setPath(*target);
    setEdited(false);
    controller_.noteRecentDocument(*target);
    return true;
}

bool GeneralDocument::writeTo(const QString& path, QString* message) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (message) *message = file.errorString();
        return false;
    }
    const Bytes& bytes = model_.data();
    const char* p = reinterpret_cast<const char*>(bytes.data());
    qint64 left = static_cast<qint64>(bytes.size());
    while (left > 0) {
        const qint64 n = file.write(p, std::min<qint64>(left, qint64{1} << 26));
        if (n <= 0) {
            if (message) *message = file.errorString();
            file.cancelWriting();
            return false;
        }
        p += n;
        left -= n;
    }
    if (!file.commit()) {
        if (message) *message = file.errorString();
        return false;
    }
    ++saveCount_;
    return true;
}

void GeneralDocument::revert() {
    if (path_.isEmpty()) return;
    if (edited_ && !Dialogs::shared().confirmRevert(window_, displayName())) return;
    QPointer<GeneralDocument> self(this);
    const QString path = path_;
    const std::uint64_t revision = model_.revision.get();
    const std::uint64_t saves = saveCount_;
    controller_.executor().runThenPost([path] { return readDocumentFile(path); },
                                       [self, path, revision, saves](DocumentReadOutcome outcome) {
                                           if (!self) return;
                                           // An edit, save or new name since the request is newer than
                                           // what was read: it stays.
                                           if (self->path_ != path || self->model_.revision.get() != revision ||
                                               self->saveCount_ != saves)
                                               return;
                                           if (outcome.kind == DocumentReadOutcome::Kind::bytes) {
                                               self->takeBytes(std::move(*outcome.bytes));
                                           } else if (outcome.kind == DocumentReadOutcome::Kind::failed) {
                                               Dialogs::shared().presentError(self->window_, outcome.message, QString());
                                           } else if (outcome.redirect) {
                                               outcome.redirect();
                                           }
                                       });
}

void GeneralDocument::takeBytes(Bytes bytes) {
    model_.setData(std::move(bytes));
    setEdited(false);
}

} // namespace kx
