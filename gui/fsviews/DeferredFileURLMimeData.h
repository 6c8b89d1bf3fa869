#pragma once

#include <QMimeData>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace kx {

// Files for a drag whose copy is still being written: the URL list is
// offered from the start and handed over once the copy is done. A drop that
// asks before then waits for the copy with the event loop running, so the
// window keeps drawing; a failed copy offers no file.
class DeferredFileURLMimeData final : public QMimeData {
    Q_OBJECT
public:
    using Completion = std::function<void(std::optional<std::filesystem::path>)>;

    DeferredFileURLMimeData();
    ~DeferredFileURLMimeData() override;

    // Hands the copy over on the main thread. A completion dropped without
    // being called counts as a failed copy, so a drop never waits forever.
    Completion completion();
    bool isFinished() const { return finished_; }
    QStringList formats() const override;

Q_SIGNALS:
    void finished();

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    void finish(std::optional<std::filesystem::path> file);

    bool finished_ = false;
    std::unique_ptr<QMimeData> files_;
};

} // namespace kx
