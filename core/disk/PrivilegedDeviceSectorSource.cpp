#include "disk/PrivilegedDeviceSectorSource.h"

#include "foundation/CheckedMath.h"
#include "foundation/LargeArray.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace kx {

namespace {

constexpr int largeBlockSize = 1 << 20;
// Imaging reads the disk past the page cache 1 MiB at a time and writes
// through it: dd's buffer then stays in the processor's cache for the copy
// into the file's pages. Larger blocks cost far more time in that copy.
constexpr int imagingBlockSize = 1 << 20;
// Behind dd, the file's pages are sent to its disk in steps as soon as they
// are whole and dropped once a window further on, so the disk writes while
// dd reads, and the copy reuses about 100 MiB of the page cache instead of
// taking new pages for the whole disk (new pages cost more than the copy).
constexpr std::uint64_t writeBehindStep = 32u << 20;
constexpr std::uint64_t writeBehindWindow = 2 * writeBehindStep;
constexpr std::size_t maxWrittenRanges = 256;

std::string lowercased(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

bool containsIgnoringCase(std::string_view text, std::string_view phrase) {
    return lowercased(text).find(lowercased(phrase)) != std::string::npos;
}

// Room for a read of known size. A large buffer asks for huge pages: filling
// hundreds of MiB page by page costs more than dd takes to read them.
void reserveForBulk(Bytes& bytes, std::size_t size) {
    bytes.reserve(size);
    adviseHugePages(bytes.data(), bytes.capacity());
}

std::string decimal(std::uint64_t value) { return std::to_string(value); }

DiskFailure ddFailure(const ChildProcessResult& result) {
    std::string text = trimmedErrorText(result.standardError);
    // sudo answers a wrong password with several lines of its own.
    if (containsIgnoringCase(text, "incorrect password attempt") || containsIgnoringCase(text, "Sorry, try again"))
        return DiskFailure::of("disk_read_wrong_password");
    if (text.empty()) return DiskFailure::of("disk_read_process_exit_code_only", {result.exitStatus});
    return DiskFailure::toolMessage(std::move(text));
}

DiskFailure sudoLaunchFailure(const std::string& launchError) {
    return DiskFailure::of("disk_read_sudo_launch_failed", {launchError});
}

std::string newUUIDText() {
    std::random_device device;
    std::uint8_t bytes[16];
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(device());
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

// A folder only this user can enter, holding one file; both go away with it.
class PrivateTemporaryFile {
public:
    PrivateTemporaryFile(const std::string& parent, ByteView bytes) {
        std::error_code error;
        std::filesystem::path base = parent.empty() ? std::filesystem::temp_directory_path(error) : std::filesystem::path(parent);
        if (error) return;
        std::string pattern = (base / "kestrelix-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return;  // mkdtemp makes it 0700
        folder_ = pattern;
        path_ = (folder_ / newUUIDText()).string();
        int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return;
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ok_ = ::close(fd) == 0 && done == bytes.size();
    }
    ~PrivateTemporaryFile() {
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }
    bool ok() const { return ok_; }
    const std::string& path() const { return path_; }

private:
    std::filesystem::path folder_;
    std::string path_;
    bool ok_ = false;
};

// The password and a newline, in a buffer that is wiped when it goes.
class PasswordLine {
public:
    explicit PasswordLine(const SecretText& password) {
        bytes_.reserve(password.view().size() + 1);
        bytes_.assign(password.view().begin(), password.view().end());
        bytes_.push_back('\n');
    }
    ~PasswordLine() { wipeMemory(bytes_.data(), bytes_.capacity()); }
    ByteView view() const { return bytes_; }

private:
    Bytes bytes_;
};

// Writes back and drops the pages of a file that a child process is
// appending to. The child shares the descriptor's open file, so an error
// that a wait here sees is not seen again by the child's fsync: it is
// answered, and the copy fails with it.
class WriteBehind {
public:
    explicit WriteBehind(int fd) : fd_(fd) {
        struct stat info {};
        enabled_ = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    }

    // Sends what was written since the last call to the disk and drops what
    // lies a window behind. Answers the system's error number when writing
    // back failed, 0 otherwise.
    int advance() {
        if (!enabled_) return 0;
        struct stat info {};
        if (::fstat(fd_, &info) != 0) return stop();
        const std::uint64_t whole = static_cast<std::uint64_t>(info.st_size) / writeBehindStep * writeBehindStep;
        if (whole > started_) {
            if (::sync_file_range(fd_, static_cast<off64_t>(started_), static_cast<off64_t>(whole - started_),
                                  SYNC_FILE_RANGE_WRITE) != 0)
                return failedOrStop();
            started_ = whole;
        }
        while (started_ - dropped_ > writeBehindWindow) {
            if (::sync_file_range(fd_, static_cast<off64_t>(dropped_), static_cast<off64_t>(writeBehindStep),
                                  SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) != 0)
                return failedOrStop();
            ::posix_fadvise(fd_, static_cast<off_t>(dropped_), static_cast<off_t>(writeBehindStep), POSIX_FADV_DONTNEED);
            dropped_ += writeBehindStep;
        }
        return 0;
    }

    // After the child synchronized the file: none of it stays cached.
    void dropAll() {
        if (enabled_) ::posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED);
    }

private:
    int stop() {
        enabled_ = false;
        return 0;
    }
    // Only a write that failed stops the copy; a system without these calls
    // just copies through the cache.
    int failedOrStop() {
        const int error = errno;
        if (error == EINVAL || error == ESPIPE || error == ENOSYS || error == EBADF) return stop();
        return error;
    }

    int fd_;
    bool enabled_ = false;
    std::uint64_t started_ = 0;  // sent to the disk up to here
    std::uint64_t dropped_ = 0;  // dropped from the page cache up to here
};

} // namespace

PrivilegedDeviceSectorSource::OpenError::OpenError(DiskFailure cause, bool likelyMissingFullDiskAccess,
                                                   std::optional<std::uint64_t> offset)
    : std::runtime_error("disk_read_open_failed"),
      cause_(std::move(cause)),
      likelyMissingFullDiskAccess_(likelyMissingFullDiskAccess),
      offset_(offset) {}

LocatedDiagnostic PrivilegedDeviceSectorSource::OpenError::diagnostic() const {
    LocatedDiagnostic d;
    d.kind = "disk_read_open_failed";
    d.severity = LocatedDiagnostic::Severity::error;
    d.offset = offset_;
    d.arguments = {cause_.text()};
    return d;
}

bool PrivilegedDeviceSectorSource::isLikelyMissingFullDiskAccess(std::string_view text) {
    // The last two are sudo's words for a user without the right to run dd.
    for (std::string_view phrase : {"Operation not permitted", "Permission denied", "Access denied",
                                    "not in the sudoers file", "is not allowed to execute"})
        if (containsIgnoringCase(text, phrase)) return true;
    return false;
}

std::shared_ptr<PrivilegedDeviceSectorSource> PrivilegedDeviceSectorSource::create(const DiskDevice& device,
                                                                                   SecretText password, Options options) {
    if (!options.utility) options.utility = DiskUtility::system();
    auto path = options.utility->devicePathForName(device.bsdName);
    if (!path) throw OpenError(DiskFailure::of("disk_device_name_refused", {device.bsdName}), false);
    std::shared_ptr<PrivilegedDeviceSectorSource> source(
        new PrivilegedDeviceSectorSource(device, *path, std::move(password), std::move(options)));
    ElevatedRun probe = source->runElevatedRead(0, source->sectorSize_, source->sectorSize_);
    if (probe.failure) throw OpenError(*probe.failure, isLikelyMissingFullDiskAccess(probe.failure->toolText()), 0);
    if (probe.bytes.empty()) throw OpenError(DiskFailure::of("disk_read_empty_response"), false, 0);
    std::lock_guard guard(source->cacheLock_);
    source->cachedBytes_ = probe.bytes.size();
    source->cacheOrder_.emplace_front(0, std::move(probe.bytes));
    source->cache_[0] = source->cacheOrder_.begin();
    return source;
}

std::shared_ptr<PrivilegedDeviceSectorSource> PrivilegedDeviceSectorSource::create(const DiskDevice& device,
                                                                                   SecretText password) {
    return create(device, std::move(password), Options{});
}

PrivilegedDeviceSectorSource::PrivilegedDeviceSectorSource(const DiskDevice& device, std::string devicePath,
                                                           SecretText password, Options options)
    : totalByteCount_(device.size),
      sectorSize_(device.blockSize < 1 ? 512 : device.blockSize),
      bsdName_(device.bsdName),
      devicePath_(std::move(devicePath)),
      password_(std::move(password)),
      options_(std::move(options)) {}

PrivilegedDeviceSectorSource::~PrivilegedDeviceSectorSource() { password_.clear(); }

ChildProcessResult PrivilegedDeviceSectorSource::runSudo(std::vector<std::string> ddArguments,
                                                         ChildProcess::Request request) {
    std::vector<std::string> arguments{"-S", "-p", "", options_.ddPath, "--"};
    arguments.insert(arguments.end(), std::make_move_iterator(ddArguments.begin()),
                     std::make_move_iterator(ddArguments.end()));
    PasswordLine line(password_);
    request.program = options_.sudoPath;
    request.arguments = std::move(arguments);
    request.standardInput = line.view();
    return ChildProcess::run(request, &runningProcess_);
}

std::optional<DiskFailure> PrivilegedDeviceSectorSource::runElevatedRead(std::uint64_t offset, std::uint64_t count,
                                                                          int blockSize, const ByteSink& sink,
                                                                          std::size_t pieceSize, bool direct) {
    const auto block = static_cast<std::uint64_t>(blockSize);
    const std::uint64_t firstBlock = offset / block;
    const std::uint64_t skew = offset % block;
    const std::uint64_t span = skew + count;  // count is clamped to the disk, cannot wrap
    const std::uint64_t blocks = span / block + (span % block != 0);
    std::vector<std::string> arguments{"if=" + devicePath_, "bs=" + decimal(block), "skip=" + decimal(firstBlock),
                                       "count=" + decimal(blocks)};
    if (direct || touchesWrittenRange(firstBlock * block, blocks * block)) arguments.push_back("iflag=direct");
    // Hands on only [skew, span) of dd's output, without copying it.
    std::uint64_t position = 0;
    bool stopped = false;
    ChildProcess::Request request;
    request.readSize = pieceSize;
    request.outputSink = [&](ByteView piece) {
        const std::uint64_t begin = std::max(position, skew);
        const std::uint64_t end = std::min(position + piece.size(), span);
        if (begin < end && !sink(piece.subspan(begin - position, end - begin))) stopped = true;
        position += piece.size();
        return !stopped;
    };
    ChildProcessResult result = runSudo(std::move(arguments), std::move(request));
    if (result.launchError) return sudoLaunchFailure(*result.launchError);
    if (!result.succeeded() && !stopped) return ddFailure(result);
    return std::nullopt;
}

PrivilegedDeviceSectorSource::ElevatedRun PrivilegedDeviceSectorSource::runElevatedRead(std::uint64_t offset,
                                                                                      std::int64_t count, int blockSize,
                                                                                      bool direct) {
    ElevatedRun run;
    reserveForBulk(run.bytes, static_cast<std::size_t>(count));
    run.failure = runElevatedRead(
        offset, static_cast<std::uint64_t>(count), blockSize,
        [&](ByteView piece) {
            run.bytes.insert(run.bytes.end(), piece.begin(), piece.end());
            return true;
        },
        std::size_t(1) << 20, direct);
    if (run.failure) run.bytes.clear();
    return run;
}

PrivilegedDeviceSectorSource::ElevatedRun PrivilegedDeviceSectorSource::runElevatedWrite(std::uint64_t firstBlock,
                                                                                       int blockSize, ByteView bytes) {
    ElevatedRun run;
    PrivateTemporaryFile file(options_.temporaryFolder, bytes);
    if (!file.ok()) {
        run.failure = DiskFailure::of("disk_write_temp_file_failed");
        return run;
    }
    ChildProcess::Request request;
    request.captureStandardOutput = false;
    ChildProcessResult result =
        runSudo({"if=" + file.path(), "of=" + devicePath_, "bs=" + decimal(static_cast<std::uint64_t>(blockSize)),
                 "seek=" + decimal(firstBlock), "conv=notrunc,fsync"},
                std::move(request));
    run.ddStarted = !result.launchError;
    if (result.launchError) {
        run.failure = sudoLaunchFailure(*result.launchError);
    } else if (!result.succeeded()) {
        run.failure = ddFailure(result);
        run.busy = containsIgnoringCase(run.failure->toolText(), "busy");
    }
    return run;
}

PrivilegedDeviceSectorSource::ElevatedRun PrivilegedDeviceSectorSource::writeUnlessInUse(std::uint64_t firstBlock,
                                                                                       int blockSize, ByteView bytes) {
    // The system would let dd write under a mounted file system; we do not.
    ElevatedRun run;
    try {
        auto uses = options_.utility->deviceUses(bsdName_);
        if (!uses.empty()) {
            run.failure = deviceBusyFailure(uses);
            run.mounted = std::any_of(uses.begin(), uses.end(),
                                      [](const DeviceUse& use) { return use.kind == DeviceUse::Kind::mounted; });
            run.busy = true;
            return run;
        }
    } catch (const DiskEnumerationError& error) {
        run.failure = error.failure();
        return run;
    }
    return runElevatedWrite(firstBlock, blockSize, bytes);
}

Bytes PrivilegedDeviceSectorSource::read(std::uint64_t offset, std::int64_t count) { return readThrough(offset, count, true); }

Bytes PrivilegedDeviceSectorSource::readUncached(std::uint64_t offset, std::int64_t count) {
    return readThrough(offset, count, false);
}

Bytes PrivilegedDeviceSectorSource::readFromMedium(std::uint64_t offset, std::int64_t count) {
    return readThrough(offset, count, false, true);
}

Bytes PrivilegedDeviceSectorSource::readThrough(std::uint64_t offset, std::int64_t count, bool useCache, bool direct) {
    if (count < 1 || offset >= totalByteCount_) return {};
    const std::int64_t wanted = static_cast<std::int64_t>(
        std::min<std::uint64_t>({static_cast<std::uint64_t>(count), totalByteCount_ - offset,
                                 static_cast<std::uint64_t>(maxTransferBytes)}));
    const bool cacheable = useCache && wanted <= options_.cacheableReadLimit;
    if (useCache) {
        std::lock_guard guard(cacheLock_);
        if (auto hit = cache_.find(offset); hit != cache_.end() && hit->second->second.size() >= static_cast<std::size_t>(wanted)) {
            cacheOrder_.splice(cacheOrder_.begin(), cacheOrder_, hit->second);
            const Bytes& bytes = hit->second->second;
            return Bytes(bytes.begin(), bytes.begin() + wanted);
        }
    }
    const int blockSize = wanted <= 65535 ? sectorSize_ : largeBlockSize;
    std::uint64_t generation = 0;
    if (cacheable) {
        std::lock_guard guard(cacheLock_);
        generation = cacheGeneration_;
    }
    ElevatedRun run = runElevatedRead(offset, wanted, blockSize, direct);
    if (run.failure) return {};
    if (cacheable) {
        std::lock_guard guard(cacheLock_);
        // A write landed while dd ran: these bytes may predate it.
        if (generation != cacheGeneration_) return std::move(run.bytes);
        if (auto old = cache_.find(offset); old != cache_.end()) {
            cachedBytes_ -= old->second->second.size();
            cacheOrder_.erase(old->second);
            cache_.erase(old);
        }
        if (run.bytes.size() <= options_.cacheByteLimit) {
            cacheOrder_.emplace_front(offset, run.bytes);
            cache_[offset] = cacheOrder_.begin();
            cachedBytes_ += run.bytes.size();
            while (cachedBytes_ > options_.cacheByteLimit && cacheOrder_.size() > 1) {
                cachedBytes_ -= cacheOrder_.back().second.size();
                cache_.erase(cacheOrder_.back().first);
                cacheOrder_.pop_back();
            }
        }
    }
    return std::move(run.bytes);
}

PrivilegedDeviceSectorSource::StreamedRead PrivilegedDeviceSectorSource::readStreaming(std::uint64_t offset,
                                                                                      std::uint64_t count,
                                                                                      const ByteSink& sink,
                                                                                      std::size_t pieceSize) {
    StreamedRead read;
    if (count == 0 || offset >= totalByteCount_) return read;
    count = std::min(count, totalByteCount_ - offset);
    read.failure = runElevatedRead(offset, count, count <= 65535 ? sectorSize_ : largeBlockSize,
                                   [&](ByteView piece) {
                                       read.byteCount += piece.size();
                                       return sink(piece);
                                   },
                                   pieceSize);
    return read;
}

PrivilegedDeviceSectorSource::FileCopy PrivilegedDeviceSectorSource::copyToFile(int fd,
                                                                              const std::function<bool()>& whileRunning) {
    FileCopy copy;
    if (totalByteCount_ == 0) return copy;
    // count_bytes: the copy ends at the disk's last byte whatever the block
    // size. Direct reads need whole sectors, which a real disk always has.
    const bool direct = totalByteCount_ % static_cast<std::uint64_t>(sectorSize_) == 0;
    std::vector<std::string> arguments{"if=" + devicePath_, "bs=" + decimal(imagingBlockSize),
                                       "count=" + decimal(totalByteCount_),
                                       direct ? "iflag=direct,count_bytes" : "iflag=count_bytes", "conv=fsync"};
    WriteBehind behind(fd);
    int writeError = 0;
    ChildProcess::Request request;
    request.standardOutputFile = fd;
    // Often enough that dd gets only a few MiB ahead of the write-behind.
    request.tickMilliseconds = 10;
    bool refused = false;
    request.onTick = [&] {
        refused = whileRunning && !whileRunning();
        if (refused) return false;
        writeError = behind.advance();
        return writeError == 0;
    };
    ChildProcessResult result = runSudo(std::move(arguments), std::move(request));
    if (result.launchError) {
        copy.failure = sudoLaunchFailure(*result.launchError);
        return copy;
    }
    copy.stopped = result.cancelled || refused;
    if (copy.stopped) return copy;
    if (writeError != 0) {
        copy.failure = DiskFailure::toolMessage(std::strerror(writeError));
        copy.writeFailed = true;
    } else if (!result.succeeded()) {
        copy.failure = ddFailure(result);
        // The children speak the C locale: dd names its output so.
        copy.writeFailed = copy.failure->toolText().find("'standard output'") != std::string::npos;
    } else {
        behind.dropAll();
    }
    return copy;
}

bool PrivilegedDeviceSectorSource::write(std::uint64_t offset, ByteView bytes) {
    if (bytes.empty() || !rangeFits(offset, bytes.size(), totalByteCount_)) {
        setFailure(DiskFailure::of("disk_write_invalid_range"));
        return false;
    }
    if (bytes.size() > static_cast<std::uint64_t>(maxTransferBytes)) {
        setFailure(DiskFailure::of("disk_write_too_large"));
        return false;
    }
    std::lock_guard writeGuard(writeLock_);
    const auto sector = static_cast<std::uint64_t>(sectorSize_);
    const std::uint64_t firstSector = offset / sector;
    const std::uint64_t skew = offset % sector;
    const std::uint64_t sectors = (skew + bytes.size() + sector - 1) / sector;
    const std::uint64_t coverLength = sectors * sector;

    // Whole sectors straight from the disk, never from the cache, patched.
    auto readCover = [&]() -> ElevatedRun {
        ElevatedRun cover = runElevatedRead(firstSector * sector, static_cast<std::int64_t>(coverLength), sectorSize_);
        if (!cover.failure && cover.bytes.size() != coverLength) cover.failure = DiskFailure::of("disk_write_incomplete_read");
        if (!cover.failure) std::copy(bytes.begin(), bytes.end(), cover.bytes.begin() + static_cast<std::ptrdiff_t>(skew));
        return cover;
    };
    ElevatedRun cover = readCover();
    if (cover.failure) {
        setFailure(*cover.failure);
        return false;
    }

    ElevatedRun written = writeUnlessInUse(firstSector, sectorSize_, cover.bytes);
    bool ddStarted = written.ddStarted;
    if (written.failure && written.busy) {
        // Not forced: a forced unmount is a lazy one here, which would leave
        // the file system alive on the disk while dd writes under it.
        std::optional<DiskFailure> unmountFailure;
        try {
            options_.utility->unmountDisk(bsdName_, false);
        } catch (const DiskEnumerationError& error) {
            unmountFailure = error.failure();
        }
        // The unmount may have written into these sectors: read them again.
        cover = readCover();
        written = cover.failure ? std::move(cover) : writeUnlessInUse(firstSector, sectorSize_, cover.bytes);
        ddStarted = ddStarted || written.ddStarted;
        if (written.failure && written.busy) {
            auto& details = written.failure->details;
            if (unmountFailure) {
                details.push_back(DiskFailure::detail("disk_write_unmount_failed"));
                details.push_back(unmountFailure->reason);
                details.insert(details.end(), unmountFailure->details.begin(), unmountFailure->details.end());
            } else if (written.mounted) {
                details.push_back(DiskFailure::detail("disk_write_unmount_advice"));
            }
        }
    }
    if (written.failure && !ddStarted) {
        setFailure(*written.failure);
        return false;
    }
    {
        // Also after a dd that failed: it may have written some blocks.
        std::lock_guard guard(cacheLock_);
        cache_.clear();
        cacheOrder_.clear();
        cachedBytes_ = 0;
        ++cacheGeneration_;
        if (writtenRanges_.size() >= maxWrittenRanges) writtenRanges_.erase(writtenRanges_.begin());
        writtenRanges_.emplace_back(firstSector * sector, firstSector * sector + coverLength);
    }
    if (written.failure) {
        setFailure(*written.failure);
        return false;
    }
    setFailure(std::nullopt);
    return true;
}

bool PrivilegedDeviceSectorSource::touchesWrittenRange(std::uint64_t offset, std::uint64_t count) const {
    std::lock_guard guard(cacheLock_);
    for (const auto& [begin, end] : writtenRanges_)
        if (offset < end && begin < offset + count) return true;
    return false;
}

void PrivilegedDeviceSectorSource::evictCachedRead(std::uint64_t offset) {
    std::lock_guard guard(cacheLock_);
    if (auto entry = cache_.find(offset); entry != cache_.end()) {
        cachedBytes_ -= entry->second->second.size();
        cacheOrder_.erase(entry->second);
        cache_.erase(entry);
    }
}

std::size_t PrivilegedDeviceSectorSource::cachedByteCount() const {
    std::lock_guard guard(cacheLock_);
    return cachedBytes_;
}

void PrivilegedDeviceSectorSource::cancel() { runningProcess_.terminate(); }

std::optional<DiskFailure> PrivilegedDeviceSectorSource::lastWriteFailure() const {
    std::lock_guard guard(reasonLock_);
    return lastWriteFailure_;
}

std::optional<std::string> PrivilegedDeviceSectorSource::lastWriteFailureReason() const {
    const auto failure = lastWriteFailure();
    if (!failure) return std::nullopt;
    return failure->text();
}

void PrivilegedDeviceSectorSource::setFailure(std::optional<DiskFailure> reason) {
    std::lock_guard guard(reasonLock_);
    lastWriteFailure_ = std::move(reason);
}

} // namespace kx
