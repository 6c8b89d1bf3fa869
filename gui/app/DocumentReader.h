#pragma once

#include "foundation/Bytes.h"

#include <QString>

#include <functional>
#include <memory>

namespace kx {

// What reading a path came to.
struct DocumentReadOutcome {
    enum class Kind {
        bytes,       // an ordinary file: bytes holds it whole
        redirected,  // another window takes it; the document is dropped silently
        failed,      // message says why
    };
    Kind kind = Kind::failed;
    std::shared_ptr<Bytes> bytes;
    QString message;
    // For a redirect: run on the main thread after the read has returned.
    std::function<void()> redirect;
};

// Reads a path for a document: first the checks that may send it elsewhere
// (folder, device reference, disk image), each reading only what it needs,
// then the whole file. Runs off the GUI thread; the redirect runs on the main
// thread later.
DocumentReadOutcome readDocumentFile(const QString& path);

} // namespace kx
