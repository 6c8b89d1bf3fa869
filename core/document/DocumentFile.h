#pragma once

#include "document/ByteStore.h"
#include "foundation/CancelFlag.h"
#include "foundation/LocatedDiagnostic.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kx {

// What a file on disk was at one moment, to notice that it changed behind a
// document's back.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    bool operator==(const FileStamp&) const = default;

    // Nothing when the path cannot be examined (it was removed, say).
    static std::optional<FileStamp> of(const std::filesystem::path& path);
};

// A file opened as a document: the store over it and its stamp, or why not.
struct DocumentFileOpening {
    enum class Failure { none, notRegular, system };
    std::shared_ptr<ByteStore> store;
    FileStamp stamp;
    Failure failure = Failure::none;
    int error = 0;  // errno, for Failure::system
    LocatedDiagnostic reason;  // what the window shows, when failed
};

// Opens an ordinary file for a document without reading its bytes; devices,
// pipes and folders are refused (they may never end, or have windows of their
// own).
DocumentFileOpening openDocumentFile(const std::filesystem::path& path);

// True when the file is no longer what the stamp says (changed, replaced or
// removed).
bool documentFileChanged(const std::filesystem::path& path, const FileStamp& stamp);

struct DocumentSaveOutcome {
    enum class Kind { saved, cancelled, failed };
    Kind kind = Kind::failed;
    int error = 0;  // errno, when failed
    std::optional<std::string> reason;  // when failed: shown in place of the errno's text
    // When saved: a store over the written file with the same bytes, and its
    // stamp. The store is null if the file could not be opened again.
    std::shared_ptr<ByteStore> store;
    FileStamp stamp;
};

// Streams the bytes to a new file beside the target, syncs it, and puts it in
// the target's place: by rename, keeping the mode and owner of a file that
// exists; or, when the target has other hard links (or its owner cannot be
// kept), by copying it back into the target's own inode so that every name
// sees the new bytes. An existing target that a loop device is over while
// anything on it is mounted, swap or held is neither replaced nor written:
// the save fails with the disk's busy reason before it writes anything. On
// failure or cancel the target is as it was and the new file is gone. progress(done, total) is called now and then from the
// calling thread.
DocumentSaveOutcome saveDocumentFile(const ByteStoreSnapshot& bytes, const std::filesystem::path& target,
                                     const CancelFlag* cancel = nullptr,
                                     const std::function<void(std::uint64_t, std::uint64_t)>& progress = {});

} // namespace kx
