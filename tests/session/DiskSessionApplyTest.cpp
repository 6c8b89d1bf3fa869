// Writing staged edits: each edit kind round-trips through the checker of
// its file system on an image copy, cmp shows only the intended bytes and
// the repaired checksums, and every injected fault ends in a reported
// failure with all edits kept.
#include "filesystems/ntfs/NTFSBootRecord.h"
#include "foundation/ByteReaders.h"
#include "partitions/DiskStructureAnalysis.h"
#include "plausibility/PlausibilityAccumulator.h"

#include "LoopDevice.h"
#include "SessionTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kx {
namespace {

namespace fs = std::filesystem;
using test::SessionHarness;
using Edit = DiskSession::PendingEdit;

// A byte range [begin, end) of an image.
struct Span {
    std::uint64_t begin, end;
};

// The zero-based offsets at which cmp -l finds the two files different.
std::vector<std::uint64_t> changedOffsets(const fs::path& before, const fs::path& after) {
    // cmp exits with a nonzero code when the files differ, which is the usual case here, so the
    // exit code is left alone and the printed lines alone give the result.
    const auto result = test::runCommand("cmp -l " + test::shellQuoted(before.string()) + " " +
                                         test::shellQuoted(after.string()));
    std::vector<std::uint64_t> offsets;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        // Each line of cmp -l holds a decimal position counted from 1 and then the two byte values
        // in octal. The first number is read and lowered by one: a change of the byte at offset
        // 1080 is printed as 1081 and stored as 1080. A line without a leading number adds
        // nothing.
        std::uint64_t position = 0;
        if (fields >> position) offsets.push_back(position - 1);
    }
    return offsets;
}

// The command with every %s standing for the quoted path.
std::string withPath(std::string command, const fs::path& path) {
    // A command may name the image more than once, as "truncate ... %s && sgdisk ... %s" does, so
    // the search goes on from the last replacement until no placeholder is left.
    for (auto at = command.find("%s"); at != std::string::npos; at = command.find("%s", at))
        command.replace(at, 2, test::shellQuoted(path.string()));
    return command;
}

// A session over an image copy, unlocked, that applies and waits.
struct ImageSession {
    // The order of these members matters. The folder comes first because both paths are built from
    // it, and the harness comes last so that it is destroyed first, while the folder object its
    // image lies in still exists.
    test::TemporaryFolder folder;
    fs::path image = folder / "disk.img";
    fs::path original = folder / "original.img";
    SessionHarness harness;

    // change, when given, alters the made image before it is opened.
    void open(const std::string& make, const std::function<void(Bytes&)>& change = {}) {
        test::runChecked(withPath(make, image) + " >/dev/null 2>&1");
        if (change) {
            Bytes bytes = test::readFileBytes(image);
            change(bytes);
            test::writeFileBytes(image, bytes);
        }
        // The copy is taken after the change, so damage that a test puts in belongs to the
        // original too. What cmp later finds is then the work of the session alone.
        fs::copy_file(image, original);
        harness.openImage(image);
        ASSERT_TRUE(harness->source.get());
        // Unlocking goes through the harness's queue like the other session work, so run() has to
        // drain it before a test stages or applies anything.
        harness->unlockForEditing();
        harness.run();
    }
    bool apply() {
        // The optional tells a completion that reported false from one that was never called. The
        // second case fails the expectation below and then counts as a failed apply.
        std::optional<bool> result;
        harness->applyPendingEdits([&](bool ok) { result = ok; });
        harness.run();
        EXPECT_TRUE(result.has_value());
        return result.value_or(false);
    }
    std::uint64_t size() const { return fs::file_size(image); }
    // Every changed byte lies in an allowed span, and every byte of the
    // intended spans changed.
    void expectChanges(const std::vector<Span>& intended, const std::vector<Span>& repaired) {
        // The two span lists are held to different standards. An intended byte must differ,
        // because the test picked its new value so. A repaired span merely permits a change: one
        // byte of a new CRC may equal the old one by chance, so demanding a change there would
        // fail now and then.
        const auto changed = changedOffsets(original, image);
        auto inside = [](std::uint64_t at, const std::vector<Span>& spans) {
            return std::any_of(spans.begin(), spans.end(), [&](const Span& s) { return at >= s.begin && at < s.end; });
        };
        for (const auto at : changed) EXPECT_TRUE(inside(at, intended) || inside(at, repaired)) << "changed at " << at;
        for (const auto& span : intended)
            for (auto at = span.begin; at < span.end; ++at)
                EXPECT_TRUE(std::find(changed.begin(), changed.end(), at) != changed.end()) << "unchanged at " << at;
    }
    // Runs a checker over the applied image and expects exit code 0. The output is returned for
    // checkers whose verdict has to be read from the text, as the GPT tests do with "No problems
    // found". A caller that expects problems can end its command with "; true" to settle the exit
    // code.
    std::string check(const std::string& checker) {
        const std::string command = withPath(checker, image);
        const auto result = test::runCommand(command + " 2>&1");
        EXPECT_EQ(result.exitCode, 0) << command << "\n" << result.output;
        return result.output;
    }
};

TEST(DiskSessionApplyTest, GPTEntryEditRepairsBothHeadersAndTheBackupArray) {
    ImageSession s;
    s.open("truncate -s 8M %s && sgdisk -n 1:2048:+1M -t 1:8300 -c 1:Daten %s");
    // For 8 MiB there are 16384 sectors of 512 bytes. The backup header is the last one, sector
    // 16383, and its array takes the 32 sectors before it, so it starts at sector 16351, which is
    // 33 sectors before the end.
    const std::uint64_t sectors = s.size() / 512;
    const std::uint64_t backup = (sectors - 1) * 512, backupArray = (sectors - 33) * 512;
    // The primary entry array starts at sector 2, byte 1024, and an entry keeps its name at offset
    // 56 in UTF-16LE. Two bytes are staged, yet the high byte of 'D' is already 0, so byte 1080 is
    // the one intended change and "Daten" becomes "Xaten".
    s.harness->addPendingEdit(1024 + 56, {'X', 0}, "Name");
    ASSERT_TRUE(s.apply()) << s.harness->lastApplyEditsError.get().value_or("");
    EXPECT_TRUE(s.harness->pendingEdits.get().empty());
    EXPECT_NE(s.check("sgdisk -v %s").find("No problems found"), std::string::npos);
    EXPECT_NE(test::runChecked("sgdisk -i 1 " + test::shellQuoted(s.image.string())).find("'Xaten'"), std::string::npos);
    // Within a GPT header the header's own CRC lies at offset 16 and the array's CRC at offset 88.
    // For the primary header at 512 these are 528 to 532 and 600 to 604; the backup header has the
    // same two fields, and the backup array takes the edited name.
    s.expectChanges({{1080, 1081}},
                    {{528, 532}, {600, 604}, {backup + 16, backup + 20}, {backup + 88, backup + 92},
                     {backupArray + 56, backupArray + 58}});
}

// Seals the GPT copy whose header lies at header over its 128-entry array.
void sealGPTCopy(Bytes& disk, std::uint64_t header) {
    // The header keeps the first sector of its array at offset 72, so the same code seals the
    // primary and the backup, whose arrays lie in different places.
    const std::uint64_t array = readUInt64LE(disk, std::int64_t(header + 72)) * 512;
    const std::uint32_t arrayCRC = computeCRC32(ByteView(disk).subspan(array, 128 * 128));
    for (int i = 0; i < 4; ++i) disk[header + 88 + i] = static_cast<std::uint8_t>(arrayCRC >> (8 * i));
    // The header's CRC is taken with its own field zeroed, and it covers the array's CRC at offset
    // 88. The array's CRC therefore has to be stored first; the other way round the header's CRC
    // would be stale at once.
    for (int i = 0; i < 4; ++i) disk[header + 16 + i] = 0;
    const std::uint32_t headerCRC = computeCRC32(ByteView(disk).subspan(header, 92));
    for (int i = 0; i < 4; ++i) disk[header + 16 + i] = static_cast<std::uint8_t>(headerCRC >> (8 * i));
}

void putUInt64At(Bytes& disk, std::uint64_t at, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) disk[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// A copy of the GPT damaged before the edits is never carried over the
// intact one: the Apply is refused naming it, nothing is written and the
// edits stay staged.
TEST(DiskSessionApplyTest, AnEditOverADamagedGPTCopyIsRefused) {
    // All offsets of the cases are worked out before an image exists: 16 MiB is 32768 sectors,
    // with the backup array at sector 32735. The size is compared with this number once the image
    // is made.
    const std::uint64_t sectors = (16u << 20) / 512;
    const std::uint64_t backupArray = (sectors - 33) * 512;
    // Partition 4's first LBA (14336) in the primary array and partition 3's
    // in the backup's.
    const std::uint64_t primaryStart4 = 1024 + 3 * 128 + 32, backupStart3 = backupArray + 2 * 128 + 32;
    const Edit primaryName{1024 + 56, {'X', 0}, "Name"};
    const Edit backupName{backupArray + 56, {'X', 0}, "Name"};
    const auto& text = Localizer::shared();
    // The message takes two names, the damaged copy first and the intact one second. With the two
    // swapped it would point the user at the wrong copy.
    const std::string primaryDamaged =
        text.format("disk_write_copy_damaged_format", {text.text("copy_gpt_primary"), text.text("copy_gpt_backup")});
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
        std::vector<Edit> edits;
        std::string error;
    };
    const Case cases[] = {
        {"primary CRCs stale", [&](Bytes& d) { putUInt64At(d, primaryStart4, 14400); }, {primaryName}, primaryDamaged},
        // Only the plausibility checks see this one.
        {"primary CRCs right, partition 4 ending before it starts",
         [&](Bytes& d) { putUInt64At(d, primaryStart4, 300000); sealGPTCopy(d, 512); }, {primaryName}, primaryDamaged},
        // Sealing each array in place would make the damaged primary the
        // copy that every tool reads.
        {"both arrays renamed, primary CRCs stale", [&](Bytes& d) { putUInt64At(d, primaryStart4, 14400); },
         {primaryName, backupName}, primaryDamaged},
        {"both copies damaged, differently",
         [&](Bytes& d) { putUInt64At(d, primaryStart4, 14400); putUInt64At(d, backupStart3, 9000); }, {primaryName},
         text.format("disk_write_copies_damaged_format", {text.text("copy_gpt_primary"), text.text("copy_gpt_backup")})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets an image and session of its own, since a refused Apply leaves its edits
        // staged and they would leak into the next case.
        ImageSession s;
        // Four partitions: the first three take 4096 sectors each from sector 2048 on, so they
        // start at 2048, 6144 and 10240, and the fourth starts at 14336 and takes the rest. The
        // values written by the cases are chosen against these starts.
        s.open("truncate -s 16M %s && sgdisk -n 1:2048:+2M -n 2:0:+2M -n 3:0:+2M -n 4:0:0 %s", c.damage);
        ASSERT_EQ(s.size() / 512, sectors);
        // Shows that the damage is real before anything is applied. The "; true" makes the exit
        // code 0 whatever sgdisk returns, so the text decides.
        ASSERT_EQ(s.check("sgdisk -v %s; true").find("No problems found"), std::string::npos) << "the fixture is damaged";
        for (const auto& edit : c.edits) s.harness->addPendingEdit(edit.offset, edit.newBytes, edit.fieldDescription);
        EXPECT_FALSE(s.apply());
        EXPECT_EQ(s.harness->lastApplyEditsError.get(), c.error);
        EXPECT_EQ(s.harness->pendingEdits.get().size(), c.edits.size());
        // The original already holds the damage, so an empty list means that the refused Apply
        // changed no byte, neither the edit nor a checksum.
        EXPECT_TRUE(changedOffsets(s.original, s.image).empty());
    }
}

TEST(DiskSessionApplyTest, BootSectorEditsReachTheBackupCopies) {
    struct Case {
        const char* name;
        const char* make;
        std::uint64_t editOffset;
        Bytes bytes;
        const char* checker;
        // Where the repairs may write, from the image size.
        std::function<std::vector<Span>(std::uint64_t size)> repaired;
    };
    // Each format keeps its second boot sector elsewhere: FAT32 in sector 6 here, exFAT in a
    // second region of 12 sectors from byte 6144 on, NTFS in the last sector of the volume. exFAT
    // also has a checksum sector as the twelfth of each region, bytes 5632 to 6144 of the first,
    // so its edit lets three spans change where the others let one.
    const Case cases[] = {
        {"FAT32 serial", "mkfs.fat -F 32 -s 1 -C %s 40960", 67, {1, 2, 3, 4}, "fsck.fat -n %s",
         [](std::uint64_t) { return std::vector<Span>{{6 * 512 + 67, 6 * 512 + 71}}; }},
        {"exFAT serial", "truncate -s 16M %s && mkfs.exfat %s", 100, {1, 2, 3, 4}, "fsck.exfat -n %s",
         [](std::uint64_t) { return std::vector<Span>{{5632, 6144}, {6144 + 100, 6144 + 104}, {6144 + 5632, 6144 + 6144}}; }},
        {"NTFS serial", "truncate -s 16M %s && mkntfs -F -f -Q %s", 72, {1, 2, 3, 4, 5, 6, 7, 8}, "ntfsfix -n %s",
         [](std::uint64_t size) { return std::vector<Span>{{size - 512 + 72, size - 512 + 80}}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImageSession s;
        s.open(c.make);
        // The tools write random serials; a byte that already held the new
        // value would read as unchanged, so every byte is made to differ.
        const Bytes before = test::readFileBytes(s.image);
        Bytes bytes = c.bytes;
        // Flipping all bits gives a value that differs from the old byte for certain, so
        // expectChanges can demand that each staged byte changed. The bytes of the case are a
        // starting value and not necessarily what ends up on the image.
        for (std::size_t i = 0; i < bytes.size(); ++i)
            if (bytes[i] == before.at(c.editOffset + i)) bytes[i] ^= 0xFF;
        s.harness->addPendingEdit(c.editOffset, bytes, "Serial");
        ASSERT_TRUE(s.apply()) << s.harness->lastApplyEditsError.get().value_or("");
        s.check(c.checker);
        s.expectChanges({{c.editOffset, c.editOffset + bytes.size()}}, c.repaired(s.size()));
    }
}

TEST(DiskSessionApplyTest, APFSVolumeSuperblockEditGetsItsChecksum) {
    ImageSession s;
    s.open("truncate -s 128M %s && mkapfs -L KXAPFS %s");
    const auto root = s.harness->rootNode.get();
    ASSERT_TRUE(root->children);
    // The volume's place in the container is mkapfs's choice, so it is looked up in the analyzed
    // tree and not assumed.
    const auto volume = std::find_if(root->children->begin(), root->children->end(), [](const DiskPartitionNode& child) {
        return child.kind.as<DiskPartitionNodeKind::APFSVolume>() != nullptr;
    });
    ASSERT_NE(volume, root->children->end());
    const std::uint64_t name = volume->startByteOffset + 704;  // the volume name
    // Confirms that offset 704 of the volume superblock really holds the name before the edit
    // relies on it.
    ASSERT_EQ(s.harness->source.get()->read(name, 6), (Bytes{'K', 'X', 'A', 'P', 'F', 'S'}));
    // Replaces the last letter, 'F' by 'T', so one byte changes. The first 8 bytes of the block
    // hold its checksum and may change with it. The test records no checksum block of its own, so
    // the session has to find this one from the edit.
    s.harness->addPendingEdit(name + 5, {'T'}, "Name");
    ASSERT_TRUE(s.apply()) << s.harness->lastApplyEditsError.get().value_or("");
    s.check("apfsck %s");
    s.expectChanges({{name + 5, name + 6}}, {{volume->startByteOffset, volume->startByteOffset + 8}});
}

TEST(DiskSessionApplyTest, MFTModifiedTimeReachesTheRecordWhole) {
    ImageSession s;
    s.open("truncate -s 16M %s && mkntfs -F -f -Q %s");
    const auto* volume = s.harness->rootNode.get()->kind.as<DiskPartitionNodeKind::Volume>();
    ASSERT_TRUE(volume && volume->ntfs);
    // 2001-02-03 04:05:06 UTC in 100 ns steps since 1601.
    const std::uint64_t time = (981173106ull + 11644473600ull) * 10000000ull;
    std::vector<bool> staged;
    auto note = [&](bool done) { staged.push_back(done); };
    // Record 5 is the volume's root directory, so it exists on a freshly made volume. Record 2^30
    // lies far beyond anything a 16 MiB image can hold and has to report false without keeping the
    // first edit from being applied.
    s.harness->stageMFTModifiedTime(5, time, *volume->ntfs, 0, "Geändert", note);
    s.harness->stageMFTModifiedTime(1u << 30, time, *volume->ntfs, 0, "no such record", note);
    EXPECT_TRUE(staged.empty());  // the records are read in the background
    s.harness.run();
    ASSERT_EQ(staged, (std::vector<bool>{true, false}));
    ASSERT_TRUE(s.apply()) << s.harness->lastApplyEditsError.get().value_or("");
    s.check("ntfsfix -n %s");
    // The time is read back by a tool outside the program, which shows that all its bytes landed
    // in the record and that the record can still be read.
    const std::string info = test::runChecked("ntfsinfo -i 5 " + test::shellQuoted(s.image.string()));
    EXPECT_NE(info.find("File Altered Time:\t Sat Feb  3 04:05:06 2001 UTC"), std::string::npos) << info;
}

// A source that fails on purpose: writes refused or cut short, reads of
// the medium failing, bytes changed behind the program's back.
class FaultySectorSource final : public SectorSource {
public:
    explicit FaultySectorSource(Bytes bytes, bool writable = true)
        : base_(std::make_shared<MemorySectorSource>(std::move(bytes), 512, writable)) {}

    // A fault fires when a write starts at exactly this offset; an empty optional equals no
    // offset, so unset faults stay quiet. Tests that set one rely on the session starting a write
    // at that very byte, for instance at 67 and not at the start of the sector.
    std::optional<std::uint64_t> refuseWriteAt, shortWriteAt, tamperAt;
    bool refusalHasReason = true;
    bool mediumReadsFail = false;
    std::function<void()> afterWrite;
    // Start offsets of the writes in the order they were asked for. A refused write is listed too,
    // because the entry is made before the refusal is decided; bytes changed by tamperAt are not.
    std::vector<std::uint64_t> writes;

    std::uint64_t totalByteCount() const override { return base_->totalByteCount(); }
    int sectorSize() const override { return 512; }
    Bytes read(std::uint64_t offset, std::int64_t count) override { return base_->read(offset, count); }
    // Fails apart from read(), so the session can still load and analyze the image while its check
    // of the written bytes gets nothing back.
    Bytes readFromMedium(std::uint64_t offset, std::int64_t count) override {
        return mediumReadsFail ? Bytes{} : base_->read(offset, count);
    }
    bool isWritable() const override { return base_->isWritable(); }
    bool write(std::uint64_t offset, ByteView bytes) override {
        writes.push_back(offset);
        if (offset == refuseWriteAt) {
            // The reason is set again at each refusal, so a refusal without one clears what an
            // earlier refusal left.
            reason_ = refusalHasReason ? std::optional<std::string>("injected refusal") : std::nullopt;
            return false;
        }
        // A short write lands its first byte only, and still says it succeeded.
        const bool ok = base_->write(offset, offset == shortWriteAt ? bytes.first(1) : bytes);
        // Flips one byte after the first write that gets this far and then disarms itself. It goes
        // to the base directly, so the flip shows up neither in writes nor as a call of
        // afterWrite.
        if (tamperAt) {
            base_->write(*tamperAt, Bytes{static_cast<std::uint8_t>(base_->read(*tamperAt, 1)[0] ^ 0xFF)});
            tamperAt.reset();
        }
        // Runs once the bytes have landed but before the caller learns of it. The hook may destroy
        // the session that is writing; the source survives this because the test holds a shared
        // pointer to it.
        if (afterWrite) afterWrite();
        return ok;
    }
    std::optional<std::string> lastWriteFailureReason() const override { return reason_; }
    void cancel() override {}
    Bytes bytes() const { return base_->bytes(); }

private:
    std::shared_ptr<MemorySectorSource> base_;
    std::optional<std::string> reason_;
};

Bytes fat32Image() {
    test::TemporaryFolder folder;
    const auto image = folder / "fat32.img";
    // mkfs.fat counts in blocks of 1024 bytes, so this is 40 MiB. With one sector per cluster that
    // gives about 80000 clusters, above the 65525 that FAT32 needs; larger clusters would leave
    // too few.
    test::runChecked("mkfs.fat -F 32 -s 1 -C " + test::shellQuoted(image.string()) + " 40960 >/dev/null");
    return test::readFileBytes(image);
}

// A session over a faulty source holding a FAT32 volume, unlocked.
struct FaultySession {
    SessionHarness harness;
    std::shared_ptr<FaultySectorSource> source;
    // Stays empty until a completion arrives. Comparing it with false therefore also fails when no
    // completion came at all.
    std::optional<bool> result;

    explicit FaultySession(Bytes bytes, bool writable = true) {
        source = std::make_shared<FaultySectorSource>(std::move(bytes), writable);
        // The structure is analyzed from the faulty source before a test arms a fault, so the
        // session knows the volume and its backup boot sector as they are on a sound disk.
        harness.install(source, analyzeDiskStructure(*source, std::nullopt));
        harness->unlockForEditing();
        harness.run();
    }
    void apply() {
        harness->applyPendingEdits([this](bool ok) { result = ok; });
        // The completion writes into this object through the captured pointer, so the queue is
        // drained here, while the object is sure to exist.
        harness.run();
    }
};

TEST(DiskSessionApplyTest, InjectedFaultsAreReportedAndKeepEveryEdit) {
    const Bytes image = fat32Image();
    // Two edits, so that keeping every edit can be told from keeping the one that failed. The
    // first covers bytes 67 to 70 of the boot sector and needs a repair of the backup copy; the
    // second lies in sector 8.
    const std::vector<Edit> staged{{67, {1, 2, 3, 4}, "Serial"}, {0x1000, {9}, "Byte"}};
    // Offset 67 is 0x43, the start of the edit. The message names the edit's start even when the
    // differing byte is a later one, as in the case that tampers with byte 69.
    const std::string verify = Localizer::shared().format("disk_write_verify_failed_format", {"Serial", "0x43"});
    struct Case {
        const char* name;
        std::function<void(FaultySectorSource&)> inject;
        std::string error;
    };
    const Case cases[] = {
        {"edit write refused", [](FaultySectorSource& s) { s.refuseWriteAt = 67; }, "injected refusal"},
        {"refused without a reason", [](FaultySectorSource& s) { s.refuseWriteAt = 67; s.refusalHasReason = false; },
         Localizer::shared().text("disk_write_failed_without_reason")},
        {"short write", [](FaultySectorSource& s) { s.shortWriteAt = 67; }, verify},
        {"medium reads fail", [](FaultySectorSource& s) { s.mediumReadsFail = true; }, verify},
        {"bytes changed behind the session", [](FaultySectorSource& s) { s.tamperAt = 69; }, verify},
        // The serial's bytes in the backup boot sector.
        {"repair write refused", [](FaultySectorSource& s) { s.refuseWriteAt = 6 * 512 + 67; }, "injected refusal"},
        {"repair write cut short", [](FaultySectorSource& s) { s.shortWriteAt = 6 * 512 + 67; },
         Localizer::shared().format("disk_write_repair_verify_failed_format", {"0xC43"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FaultySession s(image);
        for (const auto& edit : staged) s.harness->addPendingEdit(edit.offset, edit.newBytes, edit.fieldDescription);
        // The block has no meaning on a FAT32 volume. It is recorded to see that a failed Apply
        // keeps the list of checksum blocks as well as the edits.
        s.harness->addAPFSChecksumBlock(8192, 0);
        c.inject(*s.source);
        s.apply();
        EXPECT_EQ(s.result, false);
        EXPECT_EQ(s.harness->lastApplyEditsError.get(), c.error);
        EXPECT_EQ(s.harness->pendingEdits.get(), staged);
        EXPECT_EQ(s.harness->apfsExtraChecksumBlocks.get().size(), 1u);
        // The flag has to drop after a failure too. While it stands another Apply is not taken up,
        // and the user could not try again.
        EXPECT_FALSE(s.harness->isApplyingEdits.get());
    }
}

TEST(DiskSessionApplyTest, EditsStagedWhileTheWriteRunsStay) {
    FaultySession s(Bytes(64 * 512, 0));
    s.harness->addPendingEdit(100, {1}, "a");
    s.harness->addPendingEdit(200, {2}, "b");
    // The Apply is started but the queue is not run yet, so the edits below arrive while the write
    // is under way.
    s.harness->applyPendingEdits([&](bool ok) { s.result = ok; });
    // Staged after the write took its list: a replacement and a new edit.
    s.harness->addPendingEdit(200, {3}, "b again");
    s.harness->addPendingEdit(300, {4}, "c");
    s.harness->applyPendingEdits([](bool) { ADD_FAILURE() << "a second apply while one runs must not complete"; });
    s.harness.run();
    EXPECT_EQ(s.result, true);
    // The edit at 200 was written with the value 2 and its replacement holds 3. Clearing written
    // edits by offset alone would drop the replacement, so the session has to tell the two apart
    // by their content.
    EXPECT_EQ(s.harness->pendingEdits.get(), (std::vector<Edit>{{200, {3}, "b again"}, {300, {4}, "c"}}));
    // The write keeps to the list it took at the start: byte 200 holds the old edit's 2 and byte
    // 300 is untouched, although both newer edits were staged before the queue ran.
    EXPECT_EQ(s.source->bytes()[200], 2);
    EXPECT_EQ(s.source->bytes()[300], 0);
}

TEST(DiskSessionApplyTest, OverlappingEditsVerifyAgainstWhatTheyLeaveTogether) {
    FaultySession s(Bytes(64 * 512, 0));
    s.apply();  // nothing staged: nothing written, and a success
    EXPECT_EQ(s.result, true);
    EXPECT_TRUE(s.source->writes.empty());
    // The first edit covers bytes 99 to 102 and the second 100 to 102. Checked against its own
    // bytes, the first would look wrong once the second is written, so the check has to use what
    // both leave: 1 at 99 and 2 at the other three.
    s.harness->addPendingEdit(99, {1, 1, 1, 1}, "first");
    s.harness->addPendingEdit(100, {2, 2, 2}, "second");
    s.apply();
    EXPECT_EQ(s.result, true) << s.harness->lastApplyEditsError.get().value_or("");
    const Bytes bytes = s.source->bytes();
    EXPECT_EQ(Bytes(bytes.begin() + 98, bytes.begin() + 104), (Bytes{0, 1, 2, 2, 2, 0}));
}

TEST(DiskSessionApplyTest, NothingIsWrittenWhileLockedReadOnlyOrClosing) {
    {
        FaultySession s(Bytes(64 * 512, 0));
        s.harness->addPendingEdit(20, {1}, "dropped by the lock");
        // Locking drops what is staged. The edit added after it can still be staged, but the Apply
        // is then refused for the lock, before any write is tried.
        s.harness->lockEditing();
        EXPECT_TRUE(s.harness->pendingEdits.get().empty());
        s.harness->addPendingEdit(10, {1}, "x");
        s.apply();
        EXPECT_EQ(s.result, false);
        EXPECT_EQ(s.harness->lastApplyEditsError.get(), Localizer::shared().text("disk_write_locked"));
        EXPECT_TRUE(s.source->writes.empty());
    }
    {
        // The source refuses writing from the start, and unlocking does not change that, so the
        // Apply reports a reason other than the lock.
        FaultySession s(Bytes(64 * 512, 0), false);
        s.harness->addPendingEdit(10, {1}, "x");
        s.apply();
        EXPECT_EQ(s.result, false);
        EXPECT_EQ(s.harness->lastApplyEditsError.get(), Localizer::shared().text("disk_write_not_writable"));
    }
    {
        // Locking while the write runs would mount the disk under it.
        FaultySession s(Bytes(64 * 512, 0));
        s.harness->addPendingEdit(10, {1}, "x");
        s.harness->applyPendingEdits([&](bool ok) { s.result = ok; });
        s.harness->lockEditing();
        // The lock request is passed over while the write runs: the session stays unlocked and the
        // Apply ends in success.
        EXPECT_TRUE(s.harness->isUnlockedForEditing.get());
        s.harness.run();
        EXPECT_EQ(s.result, true);
    }
    {
        FaultySession s(Bytes(64 * 512, 0));
        s.harness->addPendingEdit(10, {1}, "x");
        s.harness->applyPendingEdits([](bool) { ADD_FAILURE() << "a closed window gets no completion"; });
        // The session is destroyed between the start of the Apply and the first turn of the queue.
        // The work already queued must then end without writing and without calling the
        // completion.
        s.harness.session.reset();
        s.harness.run();
        EXPECT_TRUE(s.source->writes.empty());
    }
    {
        // Closed while writing: the write under way ends, no other starts.
        FaultySession s(Bytes(64 * 512, 0));
        s.harness->addPendingEdit(10, {1}, "x");
        s.harness->addPendingEdit(20, {2}, "y");
        s.harness->applyPendingEdits([](bool) { ADD_FAILURE() << "a closed window gets no completion"; });
        // The session goes away in the middle of its own write call. The edits are written in the
        // order they were staged, so 10 is the write under way and 20 the one that must not start.
        s.source->afterWrite = [&] { s.harness.session.reset(); };
        s.harness.run();
        EXPECT_EQ(s.source->writes, std::vector<std::uint64_t>{10});
    }
}

// An APFS object block at 4096 in a container at 0 whose block size is 4096.
Bytes apfsBlocks() {
    Bytes bytes(3 * 4096, 0);
    // The block size is a little-endian 32-bit field at offset 36. A 0x10 in its second byte gives
    // 0x1000, which is 4096.
    bytes[36 + 1] = 0x10;  // block size 4096
    // The filling starts 8 bytes into the block, so the checksum field stays zero while the rest
    // is not. A block of zeros would be a poor test of a checksum.
    for (std::size_t i = 4096 + 8; i < 2 * 4096; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    return bytes;
}

TEST(DiskSessionApplyTest, APFSChecksumsFollowEditsPastTheChecksumField) {
    struct Case {
        const char* name;
        std::uint64_t editOffset;
        int recorded;  // times the block is recorded
        std::vector<std::uint64_t> writes;
    };
    // The expected writes show the order too: first the edit, then the checksum at the start of
    // the block, which has to be computed over the edited bytes. An edit at 4096 + 4 lies in the
    // checksum field itself, and sealing the block after it would overwrite what the user staged.
    const Case cases[] = {
        {"edit in the block", 4096 + 100, 1, {4096 + 100, 4096}},
        {"edit of the checksum itself", 4096 + 4, 1, {4096 + 4}},
        {"edit outside the block", 2 * 4096 + 8, 1, {2 * 4096 + 8}},
        {"block recorded twice", 4096 + 100, 2, {4096 + 100, 4096}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FaultySession s(apfsBlocks());
        for (int i = 0; i < c.recorded; ++i) {
            s.harness->addAPFSChecksumBlock(4096, 0);
            // In the first round this names block 4096 again, so even a count of 1 records it
            // twice. In the second round it names 8192, a block that the edit at 4196 does not
            // touch. Neither the repeats nor the untouched block may add a write.
            s.harness->addAPFSChecksumBlock(4096 + 4096 * i, 0);
        }
        s.harness->addPendingEdit(c.editOffset, {0xEE}, "field");
        s.apply();
        EXPECT_EQ(s.result, true);
        EXPECT_EQ(s.source->writes, c.writes);
        // After a success the recorded blocks are cleared along with the edits, unlike after a
        // failure.
        EXPECT_TRUE(s.harness->apfsExtraChecksumBlocks.get().empty());
    }
}

} // namespace
} // namespace kx

namespace kx {
namespace {

// A directory on screen reads the written bytes back after Apply, as the
// partition-tree screens do, so it never goes on showing the old ones.
TEST(DiskSessionApplyTest, TheDirectoryOnScreenReadsTheAppliedBytesBack) {
    ImageSession s;
    s.open("mkfs.fat -C -F 16 -n KXLABEL %s 20000");
    const auto* volume = s.harness->rootNode.get()->kind.as<DiskPartitionNodeKind::Volume>();
    ASSERT_TRUE(volume && volume->fat);
    // On FAT16 the root directory has a fixed place right after the reserved sectors and the FATs.
    // The product is formed in 64 bits, so it can't overflow a narrower type.
    const FATBootRecord& fat = *volume->fat;
    const std::uint64_t root =
        (fat.reservedSectors + std::uint64_t{fat.numberOfFATs} * fat.sectorsPerFAT) * fat.bytesPerSector;
    s.harness->openScreen({DiskScreenKind::Directory{root, fat, volume->fsType, 0}}, "Root");
    s.harness.run();
    // The label is the root's first entry.
    const auto label = [&] {
        for (const auto& slot : s.harness->fileSystems().directorySlots.get())
            if (const auto* entry = slot.entry()) return entry->shortName;
        return std::string();
    };
    ASSERT_NE(label().find("KXLABEL"), std::string::npos) << label();
    // A short name takes 11 bytes without a dot, padded with spaces, so NEWNAME needs four of
    // them. Leaving the padding out would keep whatever bytes the old entry has there.
    s.harness->addPendingEdit(root, {'N', 'E', 'W', 'N', 'A', 'M', 'E', ' ', ' ', ' ', ' '}, "Name");
    ASSERT_TRUE(s.apply()) << s.harness->lastApplyEditsError.get().value_or("");
    // The screen is not opened again in between. The new label can be seen only if the Apply
    // itself made the directory read its bytes once more.
    EXPECT_NE(label().find("NEWNAME"), std::string::npos) << label();
}

} // namespace
} // namespace kx

namespace kx {
namespace {

// ---- Two copies, one edit

// Where the two copies of a structure lie on an image, and how to seal one
// after a test changed it.
struct CopyLayout {
    std::uint64_t first, second;       // header, region or boot sector of each copy
    std::uint64_t firstEdit, secondEdit;  // the same field in each copy
    std::size_t copyBytes;             // what is compared of each copy
};

void putLE(Bytes& d, std::uint64_t at, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) d[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Seals the GPT header at header over its own array, with sector size s.
void sealGPTHeaderAt(Bytes& d, std::uint64_t header, std::uint64_t s, bool array) {
    // With array false the stored array CRC is left as it is, so a case can change a header field
    // and keep the header's own CRC right. Whether the array still matches then depends on the
    // field: 64 entries of 256 bytes cover the same 16384 bytes, while 4 entries of 128 do not.
    if (array) {
        const std::uint64_t at = readUInt64LE(d, std::int64_t(header + 72)) * s;
        const std::uint64_t bytes = std::uint64_t(readUInt32LE(d, std::int64_t(header + 80))) *
                                    readUInt32LE(d, std::int64_t(header + 84));
        if (at + bytes <= d.size()) putLE(d, header + 88, computeCRC32(ByteView(d).subspan(at, bytes)), 4);
    }
    // The header says how many bytes its CRC covers, and some cases put an impossible size there.
    // Clamping keeps the range within one sector: 88 is sealed over 92 bytes, and a size past the
    // sector over the whole sector.
    const std::uint32_t size = std::clamp<std::uint32_t>(readUInt32LE(d, std::int64_t(header + 12)), 92, std::uint32_t(s));
    // The field has to read as zero while the CRC is taken, hence the two writes.
    putLE(d, header + 16, 0, 4);
    putLE(d, header + 16, computeCRC32(ByteView(d).subspan(header, size)), 4);
}

void sealExFATRegion(Bytes& d, std::uint64_t region) {
    // The sum runs over the first 11 sectors of the region, rotating right by one bit before each
    // byte is added. Bytes 106, 107 and 112 are left out because they hold the volume flags and
    // the percentage in use, which change in normal use. The twelfth sector is then filled with
    // the 32-bit result, 128 times over.
    std::uint32_t sum = 0;
    for (std::uint64_t i = 0; i < 11 * 512; ++i)
        if (i != 106 && i != 107 && i != 112) sum = ((sum >> 1) | (sum << 31)) + d[region + i];
    for (std::uint64_t i = 0; i < 512; i += 4) putLE(d, region + 11 * 512 + i, sum, 4);
}

// The cases below name the first three. writtenAlone is derived in the loop, when a copy is
// damaged but the edit is made in the other one.
enum class Expect { written, refusedDamaged, refusedDisagree, writtenAlone };

// Every two-copy structure, every way one copy can fail or disagree, in
// either copy, edited in either copy: the Apply writes the edit into each
// sound copy at its own offsets and seals each from its own bytes, or is
// refused with nothing written, or writes the sound copy alone and says
// that the other stays damaged. Afterwards the sound copies pass the
// format's own checker, and a copy that was not to be written is unchanged.
TEST(DiskSessionApplyTest, TwoCopiesOneEdit) {
    struct Kind {
        const char* name;
        // Damages copy at (header or volume offset); the test reseals per kind.
        std::function<void(Bytes&, std::uint64_t copy, bool isFirst)> damage;
        // The outcome when the edit is made in the damaged copy. For a disagreement or a sound
        // pair it holds for an edit in either copy.
        Expect expect;
        bool onlyFirst = false;  // the kind exists for the first copy only
        const char* field = nullptr;  // the disagreeing field a refusal names
    };
    struct Structure {
        const char* name;
        std::string make;
        std::uint64_t sectorSize;
        const char *firstCopy, *secondCopy;  // their names, as string keys
        // The layout is read from an image and not fixed, since a GPT header says itself where its
        // array lies and one case moves it.
        std::function<CopyLayout(ByteView)> layout;
        std::vector<Kind> kinds;
        std::string checker;           // %s: the image
        // Makes a scratch image that holds the sound copy only.
        std::function<void(Bytes&, const CopyLayout&, bool firstIsSound)> keepSound;
        Bytes editBytes;
    };

    // GPT: 64 MiB, five partitions.
    auto gptLayout = [](std::uint64_t s) {
        return [s](ByteView d) {
            // The primary header is in sector 1 and the backup in the last sector. Both edit
            // offsets point at the name of the first entry, 56 bytes into the array that the
            // respective header names. The header sector is what gets compared, not the array.
            const std::uint64_t backup = (d.size() / s - 1) * s;
            const std::uint64_t array = readUInt64LE(d, std::int64_t(s + 72)) * s;
            const std::uint64_t backupArray = readUInt64LE(d, std::int64_t(backup + 72)) * s;
            return CopyLayout{s, backup, array + 56, backupArray + 56, std::size_t(s)};
        };
    };
    auto gptHeaderField = [](std::uint64_t s, std::uint64_t field, std::uint64_t value, int width, bool array) {
        return [=](Bytes& d, std::uint64_t header, bool) {
            putLE(d, header + field, value, width);
            sealGPTHeaderAt(d, header, s, array);
        };
    };
    auto gptKinds = [&](std::uint64_t s) {
        // The array is 16384 bytes in both layouts: 32 sectors of 512 bytes or 4 of 4096.
        const std::uint64_t entries = 128 * 128 / s;  // array sectors
        return std::vector<Kind>{
            {"sound", [](Bytes&, std::uint64_t, bool) {}, Expect::written},
            // The array bytes stay; read as 64 entries of 256 bytes they still seal.
            {"entry size 256 and count 64",
             [=](Bytes& d, std::uint64_t h, bool) {
                 putLE(d, h + 84, 256, 4);
                 putLE(d, h + 80, 64, 4);
                 sealGPTHeaderAt(d, h, s, false);
             },
             Expect::refusedDisagree, false, "gpt_entry_count_label"},
            {"entry count 4", gptHeaderField(s, 80, 4, 4, false), Expect::refusedDamaged},
            {"revision 2.0", gptHeaderField(s, 8, 0x00020000, 4, false), Expect::refusedDisagree, false, "gpt_revision_label"},
            {"one byte of the disk GUID", [=](Bytes& d, std::uint64_t h, bool) {
                 d[h + 60] ^= 0x5A;
                 sealGPTHeaderAt(d, h, s, false);
             }, Expect::refusedDisagree, false, "gpt_disk_guid_label"},
            {"header size 88", gptHeaderField(s, 12, 88, 4, false), Expect::refusedDamaged},
            {"header size past the sector", gptHeaderField(s, 12, s + 512, 4, false), Expect::refusedDamaged},
            // Within a sector of 4096 bytes a size of 1024 is sound, and the copies disagree.
            {"header size 1024", gptHeaderField(s, 12, 1024, 4, false),
             s > 1024 ? Expect::refusedDisagree : Expect::refusedDamaged, false, "gpt_header_size_label"},
            {"partner LBA five sectors short", [=](Bytes& d, std::uint64_t h, bool first) {
                 // The primary should name the last sector and the backup sector 1. With 131072
                 // sectors the primary is given 131066 where 131071 is right, and the backup is
                 // given 5. The header's CRC is made right again, so the pointer itself has to
                 // give the damage away.
                 putLE(d, h + 32, first ? d.size() / s - 6 : 5, 8);
                 sealGPTHeaderAt(d, h, s, false);
             }, Expect::refusedDamaged},
            {"stale array CRC", [=](Bytes& d, std::uint64_t h, bool) {
                 // Moves the start of partition 4 and seals nothing, so the array no longer
                 // matches the CRC in its header.
                 putLE(d, readUInt64LE(d, std::int64_t(h + 72)) * s + 3 * 128 + 32, 9999, 8);
             }, Expect::refusedDamaged},
            {"partition 4 ending before it starts, CRCs right", [=](Bytes& d, std::uint64_t h, bool) {
                 // Offset 40 of an entry is its last LBA. Sector 100 lies before the start of
                 // partition 4 in both sector sizes, and since both CRCs are renewed, a check of
                 // the checksums alone would accept the copy.
                 putLE(d, readUInt64LE(d, std::int64_t(h + 72)) * s + 3 * 128 + 40, 100, 8);
                 sealGPTHeaderAt(d, h, s, true);
             }, Expect::refusedDamaged},
            // Pointer and CRCs right: the primary's array copied into partition 5.
            {"array inside partition 5", [=](Bytes& d, std::uint64_t h, bool) {
                 // The old place of the array has to be read before the header's pointer is
                 // changed. Partition 5 is entry index 4, and the copy goes 8 sectors past its
                 // start. The layout is taken again after the damage, so an edit in the first copy
                 // goes to the moved array.
                 const std::uint64_t from = readUInt64LE(d, std::int64_t(h + 72)) * s;
                 const std::uint64_t start5 = readUInt64LE(d, std::int64_t(from + 4 * 128 + 32));
                 const std::uint64_t to = (start5 + 8) * s;
                 std::copy_n(d.begin() + std::int64_t(from), entries * s, d.begin() + std::int64_t(to));
                 putLE(d, h + 72, start5 + 8, 8);
                 sealGPTHeaderAt(d, h, s, true);
             }, Expect::refusedDamaged, true},
        };
    };
    // The GPT of the sound copy alone: the other header zeroed, so that
    // sgdisk rebuilds it from the sound one and checks everything.
    auto gptKeepSound = [](std::uint64_t s) {
        return [s](Bytes& d, const CopyLayout& l, bool firstIsSound) {
            std::fill_n(d.begin() + std::int64_t(firstIsSound ? l.second : l.first), s, 0);
        };
    };
    auto bootKeepSound = [](Bytes& d, const CopyLayout& l, bool firstIsSound) {
        // Overwrites the damaged copy with the sound one, so that a checker comparing the two sees
        // a matching pair and judges the sound bytes.
        const auto from = std::int64_t(firstIsSound ? l.first : l.second);
        const auto to = std::int64_t(firstIsSound ? l.second : l.first);
        std::copy_n(d.begin() + from, l.copyBytes, d.begin() + to);
    };
    // Writes the field and seals nothing. FAT32 and NTFS boot sectors have no checksum to renew;
    // on exFAT the same helper is what leaves the checksum stale.
    auto field = [](std::uint64_t at, std::uint64_t value, int width) {
        return [=](Bytes& d, std::uint64_t copy, bool) { putLE(d, copy + at, value, width); };
    };
    auto exfatField = [](std::uint64_t at, std::function<std::uint64_t(ByteView, std::uint64_t)> value, int width) {
        return [=](Bytes& d, std::uint64_t copy, bool) {
            // The value is computed from the image before the field is overwritten, so "100 fewer"
            // counts from what mkfs.exfat wrote. The region is sealed afterwards, which leaves the
            // field as the only thing wrong with it.
            putLE(d, copy + at, value(d, copy), width);
            sealExFATRegion(d, copy);
        };
    };
    auto fat32Clusters = [](ByteView d) {
        // Counts the clusters of the data area from the first boot sector: the total less the
        // reserved sectors and the FATs, divided by the sectors per cluster. Clusters are numbered
        // from 2, so with 100 of them the last is 101 and the count plus 2 is the first number
        // past the end.
        const std::uint64_t fats = d[16], fatSize = readUInt32LE(d, 36), reserved = readUInt16LE(d, 14);
        return (readUInt32LE(d, 32) - reserved - fats * fatSize) / d[13];
    };
    const std::string gptMake = "truncate -s 64M %s && sgdisk -n 1:2048:+8M -n 2:0:+8M -n 3:0:+8M -n 4:0:+8M -n 5:0:0 %s";
    std::vector<Structure> structures = {
        {"GPT, 512-byte sectors", gptMake, 512, "copy_gpt_primary", "copy_gpt_backup", gptLayout(512), gptKinds(512), "sgdisk -v %s", gptKeepSound(512), {'X', 0}},
        // Made on a loop device of 4096-byte sectors; the image file is
        // opened as what its GPT says.
        {"GPT, 4096-byte sectors",
         "truncate -s 64M %s && { d=$(losetup -f --show -b 4096 %s) || exit 77; } && sgdisk -n 1:256:+8M -n 2:0:+8M "
         "-n 3:0:+8M -n 4:0:+8M -n 5:0:0 $d; r=$?; losetup -d $d; exit $r",
         4096, "copy_gpt_primary", "copy_gpt_backup", gptLayout(4096), gptKinds(4096), "sgdisk -v %s", gptKeepSound(4096), {'X', 0}},
        {"FAT32", "mkfs.fat -F 32 -s 1 -C %s 40960", 512, "copy_fat32_boot", "copy_fat32_backup",
         [](ByteView) { return CopyLayout{0, 6 * 512, 67, 6 * 512 + 67, 512}; },
         {
             {"sound", [](Bytes&, std::uint64_t, bool) {}, Expect::written},
             {"root cluster 0x0FFFFFF0", field(44, 0x0FFFFFF0, 4), Expect::refusedDamaged},
             {"root cluster past the last cluster",
              [&](Bytes& d, std::uint64_t copy, bool) { putLE(d, copy + 44, fat32Clusters(d) + 2, 4); },
              Expect::refusedDamaged},
             {"root cluster 3", field(44, 3, 4), Expect::refusedDisagree, false, "fat32_root_dir_cluster_label"},
             {"FSInfo sector 2", field(48, 2, 2), Expect::refusedDisagree, false, "fat32_fsinfo_sector_label"},
             {"hidden sectors 1000", field(28, 1000, 4), Expect::refusedDisagree, false, "fat_hidden_sectors_label"},
             {"total sectors 4096 fewer", [](Bytes& d, std::uint64_t copy, bool) {
                  putLE(d, copy + 32, readUInt32LE(d, std::int64_t(copy + 32)) - 4096, 4);
              }, Expect::refusedDisagree, false, "fat_total_sectors_label"},
         },
         "fsck.fat -n %s", bootKeepSound, {1, 2, 3, 4}},
        {"exFAT", "truncate -s 16M %s && mkfs.exfat %s", 512, "copy_exfat_main", "copy_exfat_backup",
         [](ByteView) { return CopyLayout{0, 12 * 512, 100, 12 * 512 + 100, 12 * 512}; },
         {
             {"sound", [](Bytes&, std::uint64_t, bool) {}, Expect::written},
             {"cluster count 100 fewer",
              exfatField(92, [](ByteView d, std::uint64_t c) { return readUInt32LE(d, std::int64_t(c + 92)) - 100; }, 4),
              Expect::refusedDisagree, false, "exfat_cluster_count_label"},
             {"partition offset 2048", exfatField(64, [](ByteView, std::uint64_t) { return 2048; }, 8),
              Expect::refusedDisagree, false, "exfat_partition_offset_label"},
             {"three FATs", exfatField(110, [](ByteView, std::uint64_t) { return 3; }, 1), Expect::refusedDamaged},
             {"stale checksum", field(100 + 4, 0x0200, 2), Expect::refusedDamaged},
         },
         "fsck.exfat -n %s", bootKeepSound, {1, 2, 3, 4}},
        {"NTFS", "truncate -s 16M %s && mkntfs -F -f -Q %s", 512, "copy_ntfs_boot", "copy_ntfs_backup",
         [](ByteView d) { return CopyLayout{0, d.size() - 512, 72, d.size() - 512 + 72, 512}; },
         {
             {"sound", [](Bytes&, std::uint64_t, bool) {}, Expect::written},
             {"two clusters per index record", field(68, 2, 1), Expect::refusedDisagree, false,
              "ntfs_clusters_per_index_block_label"},
             {"hidden sectors 63", field(28, 63, 4), Expect::refusedDisagree, false, "fat_hidden_sectors_label"},
             {"MFT mirror at the MFT", [](Bytes& d, std::uint64_t copy, bool) {
                  std::copy_n(d.begin() + std::int64_t(copy + 48), 8, d.begin() + std::int64_t(copy + 56));
              }, Expect::refusedDamaged},
         },
         "ntfsfix -n %s", bootKeepSound, {1, 2, 3, 4, 5, 6, 7, 8}},
    };

    const auto& text = Localizer::shared();
    int rows = 0;
    for (const auto& structure : structures) {
        SCOPED_TRACE(structure.name);
        test::TemporaryFolder made;
        const fs::path pristine = made / "pristine.img";
        // The parentheses put the whole command in a subshell. The redirection then covers every
        // step of it, and "exit 77" ends just that subshell and arrives here as its exit code.
        const auto result = test::runCommand("(" + withPath(structure.make, pristine) + ") >/dev/null 2>&1");
        // 77: no loop device of 4096-byte sectors could be attached. Where the
        // machine has loop devices that is a failure; elsewhere a counted skip
        // of these rows, printed when the program ends.
        if (result.exitCode == 77) {
            const std::string reason = std::string(structure.name) + ": no loop device of 4096-byte sectors";
            if (test::loopDevicesRequired()) {
                ADD_FAILURE() << "loop devices work here, yet " << reason;
            } else {
                test::countLoopDeviceSkip(reason);
            }
            continue;
        }
        ASSERT_EQ(result.exitCode, 0) << structure.make;
        // The image is made once per structure and each row starts from these bytes. Identifiers
        // that the tools draw at random are therefore the same in all rows of a structure.
        const Bytes clean = test::readFileBytes(pristine);
        // A kind gives four rows, damage in either copy times an edit in either copy, or two when
        // it exists for the first copy only. The twelve GPT kinds make 11 * 4 + 2 = 46 rows for
        // each sector size.
        for (const auto& kind : structure.kinds)
            for (const bool damageFirst : {true, false}) {
                if (kind.onlyFirst && !damageFirst) continue;
                for (const bool editFirst : {true, false}) {
                    SCOPED_TRACE(std::string(kind.name) + (damageFirst ? ", first copy" : ", second copy") +
                                 (editFirst ? " damaged, first copy edited" : " damaged, second copy edited"));
                    ++rows;
                    Bytes image = clean;
                    // The copies are located on the clean image, because the damage may change the
                    // very field that leads to them.
                    const CopyLayout cleanLayout = structure.layout(clean);
                    kind.damage(image, damageFirst ? cleanLayout.first : cleanLayout.second, damageFirst);
                    // The edited field where the damaged image keeps it.
                    const CopyLayout l = structure.layout(image);
                    Expect expect = kind.expect;
                    // The edit is in the sound copy here, so the session can go ahead without the
                    // damaged one. A disagreement has no such way out: both copies look sound
                    // alone and nothing says which is right, so it stays refused whichever copy is
                    // edited.
                    if (expect == Expect::refusedDamaged && editFirst != damageFirst) expect = Expect::writtenAlone;
                    const std::uint64_t editAt = editFirst ? l.firstEdit : l.secondEdit;
                    Bytes bytes = structure.editBytes;
                    // Makes each staged byte differ from what the edited copy holds, so that
                    // finding the bytes afterwards proves they were written.
                    for (std::size_t i = 0; i < bytes.size(); ++i)
                        if (bytes[i] == image[editAt + i]) bytes[i] ^= 0xFF;

                    ImageSession s;
                    // The pristine file is copied into place first, and its bytes are then
                    // replaced by the damaged image before the session opens it.
                    s.open("cp " + test::shellQuoted(pristine.string()) + " %s",
                           [&](Bytes& d) { d = image; });
                    s.harness->addPendingEdit(editAt, bytes, "Field");
                    const bool ok = s.apply();
                    const Bytes after = test::readFileBytes(s.image);
                    const std::string error = s.harness->lastApplyEditsError.get().value_or("");
                    auto copyBytes = [&](const Bytes& d, bool first) {
                        const std::uint64_t at = first ? l.first : l.second;
                        return Bytes(d.begin() + std::int64_t(at), d.begin() + std::int64_t(at + l.copyBytes));
                    };
                    switch (expect) {
                    case Expect::refusedDamaged:
                    case Expect::refusedDisagree: {
                        EXPECT_FALSE(ok);
                        EXPECT_TRUE(after == image) << "nothing is written";
                        EXPECT_EQ(s.harness->pendingEdits.get().size(), 1u);
                        const std::string first = text.text(structure.firstCopy);
                        const std::string second = text.text(structure.secondCopy);
                        if (expect == Expect::refusedDamaged) {
                            // The damaged copy is named first and the sound one second, whichever
                            // of the two was edited.
                            EXPECT_EQ(error, text.format("disk_write_copy_damaged_format",
                                                         {damageFirst ? first : second, damageFirst ? second : first}));
                        } else {
                            const std::string format = text.text("disk_write_copies_disagree_format");
                            // The names and the field go into this message at places that depend
                            // on its wording, so its first 20 bytes are compared as they stand and
                            // the inserted parts are looked for one by one.
                            EXPECT_EQ(error.substr(0, 20), format.substr(0, 20)) << error;
                            EXPECT_NE(error.find(first), std::string::npos) << error;
                            EXPECT_NE(error.find(second), std::string::npos) << error;
                            if (kind.field) {
                                EXPECT_NE(error.find(text.text(kind.field)), std::string::npos) << error;
                            }
                        }
                        break;
                    }
                    case Expect::written: {
                        ASSERT_TRUE(ok) << error;
                        s.check(structure.checker);
                        // The other copy holds the edit at its own offsets.
                        const std::uint64_t other = editFirst ? l.secondEdit : l.firstEdit;
                        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), after.begin() + std::int64_t(other)));
                        break;
                    }
                    case Expect::writtenAlone: {
                        ASSERT_TRUE(ok) << error;
                        EXPECT_TRUE(copyBytes(after, damageFirst) == copyBytes(image, damageFirst))
                            << "the damaged copy stays as it was";
                        // The Apply succeeded, so there is no error to carry the news. The damaged
                        // copy that was left alone is reported through the notice instead.
                        EXPECT_TRUE(s.harness->lastApplyEditsNotice.get().has_value());
                        // The checker would complain about the damaged copy, so it gets an image
                        // on which the sound one stands alone. This overwrites the session's file,
                        // which is why it comes after the Apply, and the comparisons use the bytes
                        // read before it.
                        Bytes sound = after;
                        structure.keepSound(sound, l, !damageFirst);
                        test::writeFileBytes(s.image, sound);
                        s.check(structure.checker);
                        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), after.begin() + std::int64_t(editAt)));
                        break;
                    }
                    }
                }
            }
    }
    // The number printed shows whether rows fell away: all structures together give 156, and 110
    // are left when the GPT with 4096-byte sectors is skipped.
    std::printf("two-copy rows: %d\n", rows);
}

} // namespace
} // namespace kx
