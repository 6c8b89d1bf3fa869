#pragma once

#include "document/ByteDiff.h"
#include "foundation/Executor.h"
#include "foundation/Observable.h"
#include "foundation/SharedBytes.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace kx {

// Bytes compared by content (a shared buffer equals itself without a scan).
struct DiffBytes {
    ByteSnapshot snapshot;
    ByteView view() const { return snapshot.view(); }
    bool operator==(const DiffBytes& other) const;
};

// The whole file's bytes, or the reason it could not be read.
struct FileReadResult {
    std::optional<ByteSnapshot> bytes;
    std::string errorMessage;
};
FileReadResult readWholeFile(const std::filesystem::path& path);

// The comparison of a document with another file. Main thread only; reading
// and comparing run on the executor's background threads, and a result is
// applied only while its request is still the newest.
class DiffModel {
public:
    // The reader is replaceable for tests; by default readWholeFile.
    using FileReader = std::function<FileReadResult(const std::filesystem::path&)>;

    explicit DiffModel(Executor& executor, FileReader reader = readWholeFile);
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

    // Reads the file and compares the document's bytes with it.
    void startComparison(const std::filesystem::path& other, ByteSnapshot documentBytes);
    // Compares new document bytes with the file's bytes already held. After
    // a failed read the file is read again, and the error stays until a read
    // succeeds.
    void recompare(ByteSnapshot documentBytes);
    // Next (true) or previous difference from the caret or the current one.
    void jumpToDifference(bool next, std::int64_t caretOffset);

private:
    void startTask(const std::filesystem::path& path, ByteSnapshot documentBytes, bool readFile);
    void applySuccess(std::int64_t id, ByteSnapshot other, ByteDiff result);
    void applyFailure(std::int64_t id, std::string message);

    Executor& executor_;
    FileReader reader_;
    // False until a read of the current file succeeded: otherData is then
    // no copy of the file and must not be compared against.
    bool otherDataValid_ = false;
    std::shared_ptr<DiffModel*> self_;
};

} // namespace kx
