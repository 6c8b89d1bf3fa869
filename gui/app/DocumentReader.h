#pragma once

#include "document/DocumentFile.h"

#include <QString>

#include <functional>
#include <memory>

namespace kx {

// What reading a path came to.
struct DocumentReadOutcome {
    enum class Kind {
        opened,      // an ordinary file: store holds it, read as needed
        redirected,  // another window takes it; the document is dropped silently
        failed,      // message says why
    };
    Kind kind = Kind::failed;
    std::shared_ptr<ByteStore> store;
    FileStamp stamp;
    QString message;
    // For a redirect: run on the main thread after the read has returned.
    std::function<void()> redirect;
};

// Reads a path for a document: first the checks that may send it elsewhere
// (folder, device reference, disk image), each reading only what it needs,
// then the file is opened without being read. Runs off the GUI thread; the
// redirect runs on the main thread later.
DocumentReadOutcome readDocumentFile(const QString& path);

} // namespace kx
