#include "app/DocumentReader.h"

#include "app/OpenRedirects.h"
#include "disk/ImageFileSectorSource.h"
#include "foundation/Localizer.h"

#include <QFileInfo>

#include <cerrno>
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
        if (expected > 0) bytes->reserve(static_cast<std::size_t>(expected));
        // Read to the end rather than trust the size: special files report 0.
        std::uint8_t chunk[1 << 16];
        for (;;) {
            const std::size_t n = std::fread(chunk, 1, sizeof chunk, file);
            bytes->insert(bytes->end(), chunk, chunk + n);
            if (n < sizeof chunk) break;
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

    return readWholeFile(path);
}

} // namespace kx
