#pragma once

#include "disk/ChildProcess.h"
#include "disk/DiskDevice.h"
#include "disk/DiskFailure.h"
#include "disk/DiskUtility.h"
#include "disk/SecretText.h"
#include "disk/SectorSource.h"
#include "foundation/LocatedDiagnostic.h"

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kx {

// The sector source of a physical disk. The program never opens the device
// itself: every read and write runs "sudo -S -p '' dd" with the user's
// password on standard input, so each uncached access costs a process.
//
// Reads are cached by the offset asked for, in a least-recently-used cache
// bounded in bytes; reads larger than the cacheable limit, and
// readUncached(), go around it, so imaging or scanning a whole disk does
// not keep it in memory. Writes are read-modify-write of whole sectors through a
// private temporary file, with the data synchronized to the device before
// success is reported. A write is refused while the disk or anything over the
// same bytes is mounted, swap or held (DiskUtility::deviceUses); the disk is
// then unmounted and the write tried once more. Reads
// that touch sectors this source has written bypass the page cache, so that
// reading back after a write shows what reached the device.
class PrivilegedDeviceSectorSource final : public SectorSource {
public:
    // The only error creation throws.
    class OpenError : public std::runtime_error {
    public:
        // offset: where the read that failed began; nothing when none was
        // made. what() gives the key, for logs.
        OpenError(DiskFailure cause, bool likelyMissingFullDiskAccess,
                  std::optional<std::uint64_t> offset = std::nullopt);
        // Why the device could not be opened, as keys and data.
        const DiskFailure& cause() const { return cause_; }
        // The failure as the session shows it: the cause's text, made now,
        // and where the read that failed began.
        LocatedDiagnostic diagnostic() const;
        // The system refused access: no sudo right, or no access to the
        // device (not in the disk group). The session shows the
        // "permission denied" help instead of the plain message.
        bool likelyMissingFullDiskAccess() const { return likelyMissingFullDiskAccess_; }

    private:
        DiskFailure cause_;
        bool likelyMissingFullDiskAccess_;
        std::optional<std::uint64_t> offset_;
    };

    struct Options {
        std::string sudoPath = "/usr/bin/sudo";
        std::string ddPath = "/bin/dd";
        // Vouches for the device name, checks and changes mounts.
        std::shared_ptr<DiskUtility> utility = DiskUtility::system();
        // Folder for the private temporary folders of writes; empty for the
        // system's temporary folder.
        std::string temporaryFolder;
        std::size_t cacheByteLimit = 32u << 20;
        // Reads above this size are not kept in the cache.
        std::int64_t cacheableReadLimit = 1 << 20;
    };

    // Largest single read or write; larger reads answer a prefix, larger
    // writes are refused.
    static constexpr std::int64_t maxTransferBytes = std::int64_t(1) << 30;

    // Checks the device name, then reads sector 0 to prove the password and
    // the access rights. Throws OpenError.
    static std::shared_ptr<PrivilegedDeviceSectorSource> create(const DiskDevice& device, SecretText password,
                                                                Options options);
    static std::shared_ptr<PrivilegedDeviceSectorSource> create(const DiskDevice& device, SecretText password);
    ~PrivilegedDeviceSectorSource() override;

    std::uint64_t totalByteCount() const override { return totalByteCount_; }
    int sectorSize() const override { return sectorSize_; }
    Bytes read(std::uint64_t offset, std::int64_t count) override;
    bool isWritable() const override { return true; }
    bool write(std::uint64_t offset, ByteView bytes) override;
    std::optional<std::string> lastWriteFailureReason() const override;
    // Why the last write failed, as keys and data; nothing after a success.
    std::optional<DiskFailure> lastWriteFailure() const;
    // Terminates the running dd processes; their reads answer empty bytes.
    void cancel() override;
    void evictCachedRead(std::uint64_t offset) override;

    // A read that neither consults nor fills the cache, for bulk work.
    Bytes readUncached(std::uint64_t offset, std::int64_t count);
    // Past this source's cache and the system's page cache (direct I/O).
    Bytes readFromMedium(std::uint64_t offset, std::int64_t count) override;

    using ByteSink = std::function<bool(ByteView)>;
    struct StreamedRead {
        std::uint64_t byteCount = 0;           // bytes handed on
        std::optional<DiskFailure> failure;   // why dd failed; none when the sink stopped it
    };
    // Reads past the cache and hands the bytes on in order, in pieces of at
    // most pieceSize bytes as dd delivers them, so that imaging a whole disk
    // holds one piece in memory. Not limited to maxTransferBytes. A sink
    // answering false stops the read.
    StreamedRead readStreaming(std::uint64_t offset, std::uint64_t count, const ByteSink& sink,
                               std::size_t pieceSize = std::size_t(1) << 20);

    struct FileCopy {
        std::optional<DiskFailure> failure;  // why dd failed
        bool writeFailed = false;            // the failure was in writing the file
        bool stopped = false;                // cancelled, or whileRunning answered false
    };
    // Copies the whole disk, past this source's cache and reading past the
    // page cache, into the file open for writing at fd: dd writes the bytes
    // there itself and synchronizes the file before it ends, so they never
    // pass through this process. dd gets the descriptor, never a path.
    // Meanwhile the file's pages are written back close behind dd and then
    // dropped, so the copy keeps about 100 MiB of it cached at most and
    // none at the end.
    // whileRunning is asked about every 10 ms; false stops the copy. The
    // caller checks the file's length afterwards.
    FileCopy copyToFile(int fd, const std::function<bool()>& whileRunning);

    const std::string& devicePath() const { return devicePath_; }
    std::size_t cachedByteCount() const;

    // True when a tool's failure text says that the system refused access.
    static bool isLikelyMissingFullDiskAccess(std::string_view toolText);

private:
    struct ElevatedRun {
        Bytes bytes;
        std::optional<DiskFailure> failure;
        bool busy = false;
        bool mounted = false;    // busy because something is mounted
        bool ddStarted = false;  // a write process ran, so the disk may have changed
    };

    PrivilegedDeviceSectorSource(const DiskDevice& device, std::string devicePath, SecretText password, Options options);
    ElevatedRun runElevatedRead(std::uint64_t offset, std::int64_t count, int blockSize, bool direct = false);
    std::optional<DiskFailure> runElevatedRead(std::uint64_t offset, std::uint64_t count, int blockSize,
                                               const ByteSink& sink, std::size_t pieceSize = std::size_t(1) << 20,
                                               bool direct = false);
    ElevatedRun runElevatedWrite(std::uint64_t firstBlock, int blockSize, ByteView bytes);
    ElevatedRun writeUnlessInUse(std::uint64_t firstBlock, int blockSize, ByteView bytes);
    ChildProcessResult runSudo(std::vector<std::string> ddArguments, ChildProcess::Request request);
    Bytes readThrough(std::uint64_t offset, std::int64_t count, bool useCache, bool direct = false);
    bool touchesWrittenRange(std::uint64_t offset, std::uint64_t count) const;
    void setFailure(std::optional<DiskFailure> reason);

    std::uint64_t totalByteCount_;
    int sectorSize_;
    std::string bsdName_;
    std::string devicePath_;
    SecretText password_;
    Options options_;
    RunningProcessBox runningProcess_;

    mutable std::mutex cacheLock_;
    std::list<std::pair<std::uint64_t, Bytes>> cacheOrder_;  // most recent first
    std::unordered_map<std::uint64_t, std::list<std::pair<std::uint64_t, Bytes>>::iterator> cache_;
    std::size_t cachedBytes_ = 0;
    // Counts the writes, so a read that overlapped one is not cached.
    std::uint64_t cacheGeneration_ = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> writtenRanges_;  // [begin, end)

    // One read-modify-write at a time, so two writes into one sector
    // cannot undo each other.
    std::mutex writeLock_;
    mutable std::mutex reasonLock_;
    std::optional<DiskFailure> lastWriteFailure_;
};

} // namespace kx
