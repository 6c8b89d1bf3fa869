#include "document/DiffModel.h"

#include "foundation/Localizer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kx {

bool DiffBytes::operator==(const DiffBytes& other) const {
    if (snapshot.sharesStorageWith(other.snapshot)) return true;
    return std::ranges::equal(view(), other.view());
}

FileReadResult readWholeFile(const std::filesystem::path& path) {
    FileReadResult result;
    auto fail = [&](int error) {
        result.errorMessage = localizedFormat("diff_read_failed", {path.filename().string(), std::strerror(error)});
        return result;
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return fail(error);
    }
    if (S_ISDIR(info.st_mode)) {
        ::close(fd);
        return fail(EISDIR);
    }
    Bytes bytes;
    try {
        bytes.reserve(info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0);
        std::uint8_t buffer[1 << 16];
        for (;;) {
            const auto got = ::read(fd, buffer, sizeof buffer);
            if (got < 0) {
                if (errno == EINTR) continue;
                const int error = errno;
                ::close(fd);
                return fail(error);
            }
            if (got == 0) break;
            bytes.insert(bytes.end(), buffer, buffer + got);
        }
    } catch (const std::bad_alloc&) {
        ::close(fd);
        return fail(ENOMEM);
    }
    ::close(fd);
    result.bytes = ByteSnapshot(std::make_shared<const Bytes>(std::move(bytes)));
    return result;
}

DiffModel::DiffModel(Executor& executor, FileReader reader)
    : executor_(executor), reader_(std::move(reader)), self_(std::make_shared<DiffModel*>(this)) {}

DiffModel::~DiffModel() = default;

std::optional<ByteRange> DiffModel::currentDifferenceRange() const {
    const auto& index = currentIndex.get();
    const auto& ranges = diff.get().ranges;
    if (!index || *index < 0 || static_cast<std::size_t>(*index) >= ranges.size()) return std::nullopt;
    return ranges[static_cast<std::size_t>(*index)];
}

void DiffModel::startComparison(const std::filesystem::path& other, ByteSnapshot documentBytes) {
    otherURL.set(other);
    otherDataValid_ = false;
    errorMessage.set(std::nullopt);
    currentIndex.set(std::nullopt);
    startTask(other, std::move(documentBytes), true);
}

void DiffModel::recompare(ByteSnapshot documentBytes) {
    const auto& path = otherURL.get();
    if (!path || isComputing.get()) return;
    startTask(*path, std::move(documentBytes), !otherDataValid_);
}

void DiffModel::startTask(const std::filesystem::path& path, ByteSnapshot documentBytes, bool readFile) {
    requestID.set(requestID.get() + 1);
    const auto id = requestID.get();
    isComputing.set(true);
    std::weak_ptr<DiffModel*> weakSelf = self_;
    auto& executor = executor_;
    auto reader = readFile ? reader_ : FileReader();
    executor_.runInBackground([&executor, weakSelf, id, path, reader, document = std::move(documentBytes),
                               held = otherData.get().snapshot] {
        ByteSnapshot other = held;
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
        auto result = computeByteDiff(document.view(), other.view());
        if (weakSelf.expired()) return;
        executor.postToMain([weakSelf, id, other, result = std::move(result)]() mutable {
            if (auto self = weakSelf.lock()) (*self)->applySuccess(id, std::move(other), std::move(result));
        });
    });
}

void DiffModel::applySuccess(std::int64_t id, ByteSnapshot other, ByteDiff result) {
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
        target = next ? std::min(*index + 1, n - 1) : std::max<std::int64_t>(*index - 1, 0);
    } else {
        const auto it = std::upper_bound(ranges.begin(), ranges.end(), caretOffset,
                                         [](std::int64_t caret, const ByteRange& r) { return caret < r.upper; });
        const auto k = static_cast<std::int64_t>(it - ranges.begin());  // n when no range ends after the caret
        target = next ? std::min(k, n - 1) : std::max<std::int64_t>(k - 1, 0);
    }
    currentIndex.set(target);
    scrollOffset.set(ranges[static_cast<std::size_t>(target)].lower);
    scrollGeneration.set(scrollGeneration.get() + 1);
}

} // namespace kx
