#include "fsviews/DeferredFileURLMimeData.h"

#include "fsviews/FileURLMimeData.h"

#include <QEventLoop>
#include <QPointer>

#include <utility>

namespace kx {

namespace {

// Delivers once: the copy's path, or no path when it is dropped unused.
class Handoff {
public:
    explicit Handoff(std::function<void(std::optional<std::filesystem::path>)> deliver)
        : deliver_(std::move(deliver)) {}
    ~Handoff() {
        if (deliver_) deliver_(std::nullopt);
    }
    Handoff(const Handoff&) = delete;
    Handoff& operator=(const Handoff&) = delete;
    void operator()(std::optional<std::filesystem::path> file) {
        if (auto deliver = std::exchange(deliver_, nullptr)) deliver(std::move(file));
    }

private:
    std::function<void(std::optional<std::filesystem::path>)> deliver_;
};

} // namespace

DeferredFileURLMimeData::DeferredFileURLMimeData() = default;
DeferredFileURLMimeData::~DeferredFileURLMimeData() = default;

DeferredFileURLMimeData::Completion DeferredFileURLMimeData::completion() {
    // Queued to this object's thread: an unused completion may go away on
    // the thread that copied.
    auto handoff = std::make_shared<Handoff>([target = QPointer(this)](std::optional<std::filesystem::path> file) {
        QMetaObject::invokeMethod(
            target.data(), [target, file = std::move(file)] {
                if (target) target->finish(file);
            },
            Qt::AutoConnection);
    });
    return [handoff](std::optional<std::filesystem::path> file) { (*handoff)(std::move(file)); };
}

QStringList DeferredFileURLMimeData::formats() const {
    // Until the copy is done, the formats a finished copy offers.
    if (!finished_) return fileURLMimeData({})->formats();
    return files_ ? files_->formats() : QStringList();
}

QVariant DeferredFileURLMimeData::retrieveData(const QString& mimeType, QMetaType) const {
    if (!finished_) {
        QEventLoop loop;
        connect(this, &DeferredFileURLMimeData::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return files_ ? files_->data(mimeType) : QByteArray();
}

void DeferredFileURLMimeData::finish(std::optional<std::filesystem::path> file) {
    if (finished_) return;
    finished_ = true;
    if (file) files_ = fileURLMimeData({*file});
    Q_EMIT finished();
}

} // namespace kx
