#pragma once

#include "document/ByteDiff.h"
#include "foundation/Executor.h"
#include "foundation/Observable.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace kx {

// The other file's bytes; equal when they are one snapshot (no scan).
struct DiffBytes {
    ByteStoreSnapshot snapshot;
    bool operator==(const DiffBytes& other) const { return snapshot.isSameAs(other.snapshot); }
};

// The file opened for reading as needed, or the reason it could not be.
struct FileReadResult {
    std::optional<ByteStoreSnapshot> bytes;
    std::string errorMessage;
};
FileReadResult openComparedFile(const std::filesystem::path& path);

// The comparison of a document with another file. Main thread only; reading
// and comparing run on the executor's background threads, and a result is
// applied only while its request is still the newest.
class DiffModel {
public:
    // The reader is replaceable for tests; by default openComparedFile.
    using FileReader = std::function<FileReadResult(const std::filesystem::path&)>;

    explicit DiffModel(Executor& executor, FileReader reader = openComparedFile);
    ~DiffModel();
    DiffModel(const DiffModel&) = delete;
    DiffModel& operator=(const DiffModel&) = delete;

    Observable<std::optional<std::filesystem::path>> otherURL;
    Observable<DiffBytes> otherData;
    Observable<ByteDiff> diff;
    Observable<bool> isComputing{false};
    Observable<std::optional<std::string>> errorMessage;
    Observable<std::optional<std::int64_t>> currentIndex;
    Observable<std::optional<std::int64_t>> scrollOffset;
    Observable<std::int64_t> scrollGeneration{0};
    Observable<std::int64_t> requestID{0};

    std::optional<ByteRange> currentDifferenceRange() const;

    // Opens the file and compares the document's bytes with it.
    void startComparison(const std::filesystem::path& other, ByteStoreSnapshot documentBytes);
    // Compares new document bytes with the file's bytes already held; bytes
    // already compared start nothing. After a failed read the file is read
    // again, and the error stays until a read succeeds.
    void recompare(ByteStoreSnapshot documentBytes);
    // Next (true) or previous difference from the caret or the current one.
    void jumpToDifference(bool next, std::int64_t caretOffset);

private:
    void startTask(const std::filesystem::path& path, ByteStoreSnapshot documentBytes, bool readFile);
    void applySuccess(std::int64_t id, ByteStoreSnapshot other, ByteDiff result);
    void applyFailure(std::int64_t id, std::string message);

    Executor& executor_;
    FileReader reader_;
    // False until a read of the current file succeeded: otherData is then
    // no copy of the file and must not be compared against.
    bool otherDataValid_ = false;
    // The document's bytes of the latest comparison started.
    ByteStoreSnapshot comparedBytes_;
    std::shared_ptr<DiffModel*> self_;
};

} // namespace kx
