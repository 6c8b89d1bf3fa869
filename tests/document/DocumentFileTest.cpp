/*
 * Opens, saves and watches document files on a real file system. Opening yields an editable store
 * and a stamp of the file; edits stay in the store until a snapshot of it is saved. A successful
 * save returns a new store and stamp for the written file, while a failed or cancelled one leaves
 * file and edits alone. The stamp later tells whether something else changed the file. Each test
 * works in its own temporary folder, whose listing also shows whether a save left extra files
 * behind.
 */
#include "document/DocumentFile.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kx {
namespace {

namespace fs = std::filesystem;

// A fixed seed gives the same bytes on each run, so a failure can be repeated.
Bytes randomBytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 random(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(random());
    return b;
}

std::shared_ptr<ByteStore> openStore(const fs::path& path) {
    auto opening = openDocumentFile(path);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in this
    // function. After a failure the caller gets a null store.
    EXPECT_TRUE(opening.store) << path;
    return opening.store;
}

// The names in a folder: a save must leave no temporary file behind.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // Directory order is unspecified, so names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(DocumentFile, OpeningRefusesWhatIsNoOrdinaryFile) {
    test::TemporaryFolder folder;
    const fs::path fifo = folder / "pipe";
    // A plain blocking open of a pipe for reading waits for a writer, and none comes here. Opening
    // must refuse it without hanging.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        fs::path path;
        DocumentFileOpening::Failure failure;
        int error;
        std::string reason;
    };
    // The error number is 0 where the path exists but is of the wrong kind, and the system's own
    // number where the call failed.
    const std::vector<Case> cases = {
        {"/dev/zero", DocumentFileOpening::Failure::notRegular, 0, "open_file_not_regular"},
        {fifo, DocumentFileOpening::Failure::notRegular, 0, "open_file_not_regular"},
        {folder.path(), DocumentFileOpening::Failure::notRegular, 0, "open_file_not_regular"},
        {folder / "missing.bin", DocumentFileOpening::Failure::system, ENOENT, "open_file_failed"},
    };
    for (const Case& c : cases) {
        const auto opening = openDocumentFile(c.path);
        EXPECT_FALSE(opening.store) << c.path;
        EXPECT_EQ(opening.failure, c.failure) << c.path;
        EXPECT_EQ(opening.error, c.error) << c.path;
        EXPECT_EQ(opening.reason.kind, c.reason) << c.path;
        // Stops here if there are no arguments, since the next line reads the first one.
        ASSERT_FALSE(opening.reason.arguments.empty()) << c.path;
        EXPECT_EQ(opening.reason.arguments[0].value(), FormatArg::Value(c.path.string())) << c.path;
    }
}

// Thousands of pieces from the original and from memory, written out whole;
// a snapshot taken before the save still reads the old bytes afterwards.
TEST(DocumentFile, SaveOfThousandsOfPiecesWritesExactlyTheBytes) {
    test::TemporaryFolder folder;
    const fs::path path = folder / "data.bin";
    const Bytes original = randomBytes(256 << 10, 7);
    test::writeFileBytes(path, original);
    auto store = openStore(path);
    Bytes model = original;
    std::mt19937 random(11);
    for (int i = 0; i < 3000; ++i) {
        // Each fourth round deletes up to 3 bytes and the others insert 1 to 5. The position may
        // equal the size, so inserts can append, and a delete near the end is cut short: at size
        // 100 and position 99 it removes one byte.
        const auto size = static_cast<std::int64_t>(model.size());
        const std::int64_t at = std::uniform_int_distribution<std::int64_t>(0, size)(random);
        const std::int64_t end = std::min<std::int64_t>(at + (i % 4 == 0 ? 3 : 0), size);
        const Bytes bytes = i % 4 == 0 ? Bytes{} : randomBytes(1 + i % 5, static_cast<std::uint32_t>(i));
        ASSERT_TRUE(store->replace(at, end, bytes));
        // The same edit on a plain vector, which serves as the expected content.
        model.erase(model.begin() + at, model.begin() + end);
        model.insert(model.begin() + at, bytes.begin(), bytes.end());
    }
    // Makes sure the edits really split the store, or the save below would prove little.
    ASSERT_GT(store->snapshot().pieceCount(), 2000u);
    const ByteStoreSnapshot before = store->snapshot();

    std::uint64_t lastDone = 0, lastTotal = 0;
    const auto outcome = saveDocumentFile(store->snapshot(), path, nullptr, [&](std::uint64_t done, std::uint64_t total) {
        // Progress may stand still but must not go back, and its last report must equal the full
        // size.
        EXPECT_GE(done, lastDone);
        lastDone = done;
        lastTotal = total;
    });
    ASSERT_EQ(outcome.kind, DocumentSaveOutcome::Kind::saved) << std::strerror(outcome.error);
    EXPECT_EQ(test::readFileBytes(path), model);
    EXPECT_EQ(lastDone, model.size());
    EXPECT_EQ(lastTotal, model.size());
    ASSERT_TRUE(outcome.store);
    EXPECT_EQ(outcome.store->snapshot().pieceCount(), 1u) << "the saved file is the new original";
    EXPECT_EQ(outcome.store->read(0, static_cast<std::int64_t>(model.size())), model);
    EXPECT_FALSE(documentFileChanged(path, outcome.stamp));
    EXPECT_EQ(before.read(0, before.size()), model) << "the old original is still open under the snapshot";
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"data.bin"});
}

TEST(DocumentFile, SaveKeepsModeOwnerLinksAndSymbolicLinks) {
    test::TemporaryFolder folder;
    const Bytes original = randomBytes(5000, 3);
    Bytes edited = original;
    edited.insert(edited.begin() + 10, {1, 2, 3});
    auto editedStore = [&](const fs::path& path) {
        auto store = openStore(path);
        // The range 10 to 10 is empty, so this inserts three bytes and removes none, just as the
        // vector edit above does.
        store->replace(10, 10, Bytes{1, 2, 3});
        return store;
    };

    // Mode and, as root, owner.
    const fs::path plain = folder / "plain.bin";
    test::writeFileBytes(plain, original);
    ASSERT_EQ(::chmod(plain.c_str(), 0640), 0);
    // Giving a file to another user needs root, so ownership is checked for root alone.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(plain.c_str(), 1234, 5678), 0);
    }
    ASSERT_EQ(saveDocumentFile(editedStore(plain)->snapshot(), plain).kind, DocumentSaveOutcome::Kind::saved);
    struct stat info {};
    ASSERT_EQ(::stat(plain.c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permissions with the set-user, set-group and
    // sticky bits.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(info.st_uid, 1234u);
        EXPECT_EQ(info.st_gid, 5678u);
    }
    EXPECT_EQ(test::readFileBytes(plain), edited);

    // Other hard links see the new bytes: the inode stays.
    const fs::path linked = folder / "linked.bin";
    const fs::path other = folder / "other-name.bin";
    test::writeFileBytes(linked, original);
    fs::create_hard_link(linked, other);
    struct stat beforeSave {};
    ::stat(linked.c_str(), &beforeSave);
    // Renaming a new file over this name would leave the other name on the old inode with the old
    // bytes. With several links the save has to write into the existing inode.
    const auto outcome = saveDocumentFile(editedStore(linked)->snapshot(), linked);
    ASSERT_EQ(outcome.kind, DocumentSaveOutcome::Kind::saved);
    EXPECT_EQ(test::readFileBytes(other), edited);
    struct stat afterSave {};
    ::stat(linked.c_str(), &afterSave);
    EXPECT_EQ(afterSave.st_ino, beforeSave.st_ino);
    EXPECT_FALSE(documentFileChanged(linked, outcome.stamp));

    // A symbolic link stays a link to the saved file.
    const fs::path target = folder / "target.bin";
    const fs::path link = folder / "link.bin";
    test::writeFileBytes(target, original);
    fs::create_symlink(target, link);
    // The save is given the link's path. A rename onto that path would replace the link with an
    // ordinary file and leave the target unedited.
    ASSERT_EQ(saveDocumentFile(editedStore(link)->snapshot(), link).kind, DocumentSaveOutcome::Kind::saved);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(test::readFileBytes(target), edited);

    // A name as long as names may be still leaves room for the temporary file.
    const fs::path longName = folder / std::string(255, 'n');
    test::writeFileBytes(longName, original);
    ASSERT_EQ(saveDocumentFile(editedStore(longName)->snapshot(), longName).kind, DocumentSaveOutcome::Kind::saved);
    EXPECT_EQ(test::readFileBytes(longName), edited);

    // A new file gets the usual mode.
    const fs::path fresh = folder / "fresh.bin";
    ByteStore store(Bytes{9, 8, 7});
    // The umask belongs to the process and may differ between machines. Fixed at 022, it turns the
    // usual 0666 into 0644; the old mask is put back after the save.
    const mode_t mask = ::umask(022);
    ASSERT_EQ(saveDocumentFile(store.snapshot(), fresh).kind, DocumentSaveOutcome::Kind::saved);
    ::umask(mask);
    ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_EQ(test::readFileBytes(fresh), (Bytes{9, 8, 7}));
}

// A write that fails (here: a file size limit, as a full disk would) or a
// cancel leaves the original file as it was, no temporary file, and the
// store still edited.
TEST(DocumentFile, FailedOrCancelledSaveLeavesTheOriginalAndTheEdits) {
    test::TemporaryFolder folder;
    const fs::path path = folder / "data.bin";
    const Bytes original = randomBytes(1 << 20, 5);
    test::writeFileBytes(path, original);
    auto store = openStore(path);
    // Inserts 1000 bytes at 100, so the whole document is 1049576 bytes long.
    store->replace(100, 100, Bytes(1000, 0xAB));
    const Bytes edited = store->read(0, store->size());

    struct Case {
        const char* name;
        bool limitFileSize;
        bool cancel;
        DocumentSaveOutcome::Kind kind;
    };
    for (const Case& c : {Case{"disk full", true, false, DocumentSaveOutcome::Kind::failed},
                          Case{"cancelled", false, true, DocumentSaveOutcome::Kind::cancelled}}) {
        CancelFlag cancel;
        // Set before the save starts, so the save meets the cancel without any timing between
        // threads.
        if (c.cancel) cancel.cancel();
        rlimit saved {};
        ::getrlimit(RLIMIT_FSIZE, &saved);
        // Writing past the limit raises SIGXFSZ, which ends the process by default. Ignored, it
        // lets the write fail with EFBIG instead.
        auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        if (c.limitFileSize) {
            rlimit small = saved;
            // Lowers the soft limit alone; with the hard limit untouched, the old value can be
            // restored without root. At 64 KiB the write of about 1 MiB fails partway, after some
            // bytes are already out.
            small.rlim_cur = 64 * 1024;
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        }
        const auto outcome = saveDocumentFile(store->snapshot(), path, &cancel);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        // Limit and handler are process-wide, so both go back before the checks and before the
        // next case.
        std::signal(SIGXFSZ, previousHandler);
        EXPECT_EQ(outcome.kind, c.kind) << c.name;
        if (c.limitFileSize) {
            EXPECT_EQ(outcome.error, EFBIG) << c.name;
        }
        EXPECT_FALSE(outcome.store) << c.name;
        EXPECT_EQ(test::readFileBytes(path), original) << c.name;
        EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"data.bin"}) << c.name;
        // The edits must survive, so that the user can try the save again.
        EXPECT_EQ(store->read(0, store->size()), edited) << c.name;
    }
}

TEST(DocumentFile, AChangeBehindTheDocumentIsNoticed) {
    test::TemporaryFolder folder;
    const fs::path path = folder / "data.bin";
    test::writeFileBytes(path, Bytes(100, 1));
    const auto opening = openDocumentFile(path);
    ASSERT_TRUE(opening.store);
    // An untouched file must not be reported, or each save would raise a false warning.
    EXPECT_FALSE(documentFileChanged(path, opening.stamp));

    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const std::vector<Case> cases = {
        {"rewritten in place, same size",
         [&] {
             // Path and length stay the same, so the size cannot reveal this change. The access
             // time is left alone, and the modification time is set to 12345 seconds after 1970,
             // far from the one in the stamp.
             test::writeFileBytes(path, Bytes(100, 2));
             // Some file systems keep coarse times: make the change visible.
             timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
             ::utimensat(AT_FDCWD, path.c_str(), times, 0);
         }},
        {"grown", [&] { test::writeFileBytes(path, Bytes(101, 1)); }},
        {"replaced by another file",
         [&] {
             // Same bytes, size and name, but another file: the rename puts a different inode
             // under the path.
             test::writeFileBytes(folder / "new.bin", Bytes(100, 1));
             fs::rename(folder / "new.bin", path);
         }},
        {"removed", [&] { fs::remove(path); }},
    };
    for (const Case& c : cases) {
        // Each case starts from 100 bytes again and takes a fresh stamp, so the change of an
        // earlier case cannot make this one pass. The file has just been written, so there is a
        // stamp to dereference.
        test::writeFileBytes(path, Bytes(100, 1));
        const auto stamp = *FileStamp::of(path);
        c.change();
        EXPECT_TRUE(documentFileChanged(path, stamp)) << c.name;
    }
}

} // namespace
} // namespace kx
