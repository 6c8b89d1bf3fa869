/*
 * Compares a document snapshot with another file off the main thread and publishes the outcome
 * through observables. startComparison() and recompare() both go through startTask(), which raises
 * requestID, runs the read and the diff in the background, then posts applySuccess() or
 * applyFailure() to the main thread. Those two drop a result whose id is no longer the newest.
 * Until one of them applies, otherData and diff keep the former result.
 */
#include "document/DiffModel.h"

#include "document/DocumentFile.h"
#include "foundation/Localizer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kx {

FileReadResult openComparedFile(const std::filesystem::path& path) {
    FileReadResult result;
    DocumentFileOpening opening = openDocumentFile(path);
    if (!opening.store) {
        std::error_code ec;
        // Only a system failure carries its own error number; otherwise a directory is reported as
        // EISDIR and anything else as EINVAL.
        const int error = opening.failure == DocumentFileOpening::Failure::system ? opening.error
                          : std::filesystem::is_directory(path, ec)                ? EISDIR
                                                                                   : EINVAL;
        result.errorMessage = localizedFormat("diff_read_failed", {path.filename().string(), std::strerror(error)});
        return result;
    }
    result.bytes = opening.store->snapshot();
    return result;
}

// self_ dies with the model, so the weak copies held by tasks expire then. The executor is kept by
// reference and must outlive those tasks.
DiffModel::DiffModel(Executor& executor, FileReader reader)
    : executor_(executor), reader_(std::move(reader)), self_(std::make_shared<DiffModel*>(this)) {}

DiffModel::~DiffModel() = default;

std::optional<ByteRange> DiffModel::currentDifferenceRange() const {
    const auto& index = currentIndex.get();
    const auto& ranges = diff.get().ranges;
    // applySuccess() sets diff before it clears an outdated index, so an observer may ask in
    // between with an index past the new ranges.
    if (!index || *index < 0 || static_cast<std::size_t>(*index) >= ranges.size()) return std::nullopt;
    return ranges[static_cast<std::size_t>(*index)];
}

void DiffModel::startComparison(const std::filesystem::path& other, ByteStoreSnapshot documentBytes) {
    otherURL.set(other);
    otherDataValid_ = false;
    errorMessage.set(std::nullopt);
    currentIndex.set(std::nullopt);
    startTask(other, std::move(documentBytes), true);
}

void DiffModel::recompare(ByteStoreSnapshot documentBytes) {
    const auto& path = otherURL.get();
    if (!path || isComputing.get()) return;
    // Showing the view again, or a relayout, asks with the bytes already compared.
    if (otherDataValid_ && documentBytes.isSameAs(comparedBytes_)) return;
    // A failed read left otherData empty, so the file has to be read again before anything can be
    // compared with it.
    startTask(*path, std::move(documentBytes), !otherDataValid_);
}

void DiffModel::startTask(const std::filesystem::path& path, ByteStoreSnapshot documentBytes, bool readFile) {
    requestID.set(requestID.get() + 1);
    const auto id = requestID.get();
    isComputing.set(true);
    comparedBytes_ = documentBytes;
    std::weak_ptr<DiffModel*> weakSelf = self_;
    auto& executor = executor_;
    // An empty reader tells the task to compare with the snapshot already held. Reader and
    // snapshot are copied into the task, so it never touches the model from the background.
    auto reader = readFile ? reader_ : FileReader();
    executor_.runInBackground([&executor, weakSelf, id, path, reader, document = std::move(documentBytes),
                               held = otherData.get().snapshot] {
        ByteStoreSnapshot other = held;
        if (reader) {
            auto read = reader(path);
            if (!read.bytes) {
                if (weakSelf.expired()) return;
                executor.postToMain([weakSelf, id, message = std::move(read.errorMessage)]() mutable {
                    if (auto self = weakSelf.lock()) (*self)->applyFailure(id, std::move(message));
                });
                return;
            }
            other = std::move(*read.bytes);
        }
        auto result = computeByteDiff(document, other);
        // This only spares a useless post; the lock on the main thread decides whether the model
        // still exists.
        if (weakSelf.expired()) return;
        executor.postToMain([weakSelf, id, other, result = std::move(result)]() mutable {
            if (auto self = weakSelf.lock()) (*self)->applySuccess(id, std::move(other), std::move(result));
        });
    });
}

void DiffModel::applySuccess(std::int64_t id, ByteStoreSnapshot other, ByteDiff result) {
    // If request 2 starts before request 1 ends, the result with id 1 is dropped here and
    // isComputing stays true for request 2.
    if (id != requestID.get()) return;
    otherDataValid_ = true;
    otherData.set(DiffBytes{std::move(other)});
    diff.set(std::move(result));
    errorMessage.set(std::nullopt);
    isComputing.set(false);
    const auto& index = currentIndex.get();
    if (index && (*index < 0 || static_cast<std::size_t>(*index) >= diff.get().ranges.size()))
        currentIndex.set(std::nullopt);
}

void DiffModel::applyFailure(std::int64_t id, std::string message) {
    if (id != requestID.get()) return;
    otherDataValid_ = false;
    otherData.set(DiffBytes{});
    diff.set(ByteDiff{});
    errorMessage.set(std::move(message));
    isComputing.set(false);
    currentIndex.set(std::nullopt);
}

void DiffModel::jumpToDifference(bool next, std::int64_t caretOffset) {
    const auto& ranges = diff.get().ranges;
    const auto n = static_cast<std::int64_t>(ranges.size());
    if (n == 0) return;
    std::int64_t target = 0;
    if (const auto& index = currentIndex.get()) {
        // With a current difference the caret is ignored, and the step stops at the first or last
        // range instead of wrapping.
        target = next ? std::min(*index + 1, n - 1) : std::max<std::int64_t>(*index - 1, 0);
    } else {
        // Finds the first range that ends after the caret, which needs the ranges in ascending
        // order. For [10, 12) and [20, 24) with the caret at 15, k is 1: next goes to 20, previous
        // to 10. With the caret at 11, next goes to the range around it.
        const auto it = std::upper_bound(ranges.begin(), ranges.end(), caretOffset,
                                         [](std::int64_t caret, const ByteRange& r) { return caret < r.upper; });
        const auto k = static_cast<std::int64_t>(it - ranges.begin());  // n when no range ends after the caret
        target = next ? std::min(k, n - 1) : std::max<std::int64_t>(k - 1, 0);
    }
    currentIndex.set(target);
    scrollOffset.set(ranges[static_cast<std::size_t>(target)].lower);
    // Changes on every jump, even when the target and its offset stay the same, as with next at
    // the last difference.
    scrollGeneration.set(scrollGeneration.get() + 1);
}

} // namespace kx
