/*
 * Decides how a path opens: as a folder's executable, a device reference, a disk image or an
 * ordinary file. The first match wins, and the result carries a store, a message or an action for
 * later. The checks depend on the hooks in OpenRedirects; without them, a device reference or disk
 * image goes on to openFile() like other files.
 */
#include "app/DocumentReader.h"

#include "app/OpenRedirects.h"
#include "disk/ImageFileSectorSource.h"
#include "foundation/Localizer.h"
#include "foundation/LocatedDiagnosticText.h"

#include <QFileInfo>

#include <cstring>
#include <filesystem>

namespace kx {
namespace {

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

DocumentReadOutcome openFile(const QString& path) {
    DocumentFileOpening opening = openDocumentFile(std::filesystem::path(QFile::encodeName(path).toStdString()));
    // Devices and pipes are refused too: they may never end, and disks have
    // windows of their own.
    if (opening.failure != DocumentFileOpening::Failure::none)
        return failure(QString::fromStdString(diagnosticLine(opening.reason)));
    DocumentReadOutcome o;
    o.kind = DocumentReadOutcome::Kind::opened;
    o.store = std::move(opening.store);
    o.stamp = opening.stamp;
    return o;
}

} // namespace

DocumentReadOutcome readDocumentFile(const QString& path) {
    const OpenRedirects& hooks = OpenRedirects::shared();
    const QFileInfo info(path);

    if (info.isDir()) {
        std::optional<std::string> executable;
        if (hooks.mainExecutable) executable = hooks.mainExecutable(path.toStdString());
        // A missing hook and a folder without an executable end alike: the optional stays empty
        // and the folder is refused.
        if (!executable)
            return failure(QString::fromStdString(localizedFormat("bundle_no_executable_error", {path.toStdString()})));
        const QString target = QString::fromStdString(*executable);
        return redirect([target] {
            if (auto& open = OpenRedirects::shared().openExecutable) open(target);
        });
    }

    if (info.suffix() == QLatin1String(OpenRedirects::deviceReferenceExtension) && hooks.openDeviceReference) {
        return redirect([path] {
            // Taken and cleared when the redirect runs, not while reading, so the pending fallback
            // is handed to one redirect at most.
            auto fallback = std::exchange(pendingStartupFallback(), nullptr);
            OpenRedirects::shared().openDeviceReference(path, std::move(fallback));
        });
    }

    if (hooks.opensAsDiskImage && hooks.openDiskImage) {
        // Only the probe's own reads.
        if (auto source = ImageFileSectorSource::open(path.toStdString(), 512)) {
            // A refusal falls through to openFile(). The redirect carries the path alone, because
            // the probing source ends with this block.
            if (hooks.opensAsDiskImage(*source)) {
                return redirect([path] { OpenRedirects::shared().openDiskImage(path); });
            }
        }
    }

    return openFile(path);
}

} // namespace kx
