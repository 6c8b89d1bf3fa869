#include "app/DocumentReader.h"

#include "app/GeneralDocumentModel.h"

#include "app/OpenRedirects.h"
#include "disk/ImageFileSectorSource.h"
#include "foundation/Localizer.h"

#include <QFileInfo>

#include <cerrno>
#include <filesystem>
#include <cstdio>
#include <cstring>
#include <new>

namespace kx {
namespace {

QString text(const char* key) { return QString::fromStdString(localized(key)); }

DocumentReadOutcome failure(QString message) {
    DocumentReadOutcome o;
    o.kind = DocumentReadOutcome::Kind::failed;
    o.message = std::move(message);
    return o;
}

DocumentReadOutcome redirect(std::function<void()> action) {
    DocumentReadOutcome o;
    o.kind = DocumentReadOutcome::Kind::redirected;
    o.redirect = std::move(action);
    return o;
}

DocumentReadOutcome readWholeFile(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    std::FILE* file = std::fopen(native.constData(), "rb");
    if (!file) {
        return failure(QString::fromStdString(localizedFormat("open_file_failed", {path.toStdString(), std::string(std::strerror(errno))})));
    }
    auto bytes = std::make_shared<Bytes>();
    try {
        const qint64 expected = QFileInfo(path).size();
        // Room for typing ahead, so the first inserted bytes do not move the
        // whole buffer to a new allocation twice its size.
        if (expected > 0) bytes->reserve(static_cast<std::size_t>(expected) + editHeadroom(static_cast<std::size_t>(expected)));
        // Read to the end rather than trust the size: the file may grow.
        std::vector<std::uint8_t> chunk(std::size_t{1} << 22);
        for (;;) {
            const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), file);
            bytes->insert(bytes->end(), chunk.data(), chunk.data() + n);
            if (n < chunk.size()) break;
        }
    } catch (const std::bad_alloc&) {
        std::fclose(file);
        return failure(QString::fromStdString(localizedFormat("open_file_too_large", {path.toStdString()})));
    }
    const bool failed = std::ferror(file) != 0;
    const int error = errno;
    std::fclose(file);
    if (failed) {
        return failure(QString::fromStdString(localizedFormat("open_file_failed", {path.toStdString(), std::string(std::strerror(error))})));
    }
    DocumentReadOutcome o;
    o.kind = DocumentReadOutcome::Kind::bytes;
    o.bytes = std::move(bytes);
    return o;
}

} // namespace

DocumentReadOutcome readDocumentFile(const QString& path) {
    const OpenRedirects& hooks = OpenRedirects::shared();
    const QFileInfo info(path);

    if (info.isDir()) {
        std::optional<std::string> executable;
        if (hooks.mainExecutable) executable = hooks.mainExecutable(path.toStdString());
        if (!executable) return failure(text("bundle_no_executable_error"));
        const QString target = QString::fromStdString(*executable);
        return redirect([target] {
            if (auto& open = OpenRedirects::shared().openExecutable) open(target);
        });
    }

    if (info.suffix() == QLatin1String(OpenRedirects::deviceReferenceExtension) && hooks.openDeviceReference) {
        return redirect([path] {
            auto fallback = std::exchange(pendingStartupFallback(), nullptr);
            OpenRedirects::shared().openDeviceReference(path, std::move(fallback));
        });
    }

    if (hooks.opensAsDiskImage && hooks.openDiskImage) {
        // Only the probe's own reads: the whole file is read after it says no.
        if (auto source = ImageFileSectorSource::open(path.toStdString(), 512)) {
            if (hooks.opensAsDiskImage(*source)) {
                return redirect([path] { OpenRedirects::shared().openDiskImage(path); });
            }
        }
    }

    // Devices and pipes may never end; disks have windows of their own.
    std::error_code error;
    if (!std::filesystem::is_regular_file(std::filesystem::path(path.toStdString()), error)) {
        if (!info.exists()) {
            return failure(QString::fromStdString(localizedFormat("open_file_failed", {path.toStdString(), std::string(std::strerror(ENOENT))})));
        }
        return failure(QString::fromStdString(localizedFormat("open_file_not_regular", {path.toStdString()})));
    }
    return readWholeFile(path);
}

} // namespace kx
