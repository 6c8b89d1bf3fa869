// Writing staged edits to a physical disk: through the stand-in sudo of
// the disk tests, every write is synchronized (conv=fsync) and every
// read-back goes past the page cache (iflag=direct).
#include "LoopDevice.h"
#include "SessionTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace kx {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDiskName = "fakedisk0";
constexpr const char* kPassword = "geheim";

// One disk, a plain file, with nothing mounted on it.
class FileDiskUtility final : public DiskUtility {
public:
    explicit FileDiskUtility(fs::path file) : file_(std::move(file)) {}
    std::optional<std::string> devicePathForName(const std::string& name) override {
        return name == kDiskName ? std::optional(file_.string()) : std::nullopt;
    }
    std::vector<DeviceUse> deviceUses(const std::string&) override { return {}; }
    void unmountDisk(const std::string&, bool) override {}
    void mountDisk(const std::string&) override {}

private:
    fs::path file_;
};

class FakeSudoSources final : public DiskSourceFactory {
public:
    PrivilegedDeviceSectorSource::Options options;
    std::shared_ptr<SectorSource> openImage(const fs::path&, int, LocatedDiagnostic*) override { return nullptr; }
    std::shared_ptr<SectorSource> openDevice(const DiskDevice& device, SecretText password) override {
        return PrivilegedDeviceSectorSource::create(device, std::move(password), options);
    }
};

// A session over the disk image as the physical disk kDiskName, through the
// stand-in sudo; lsblk reported partitionScheme for it.
struct FakeDevice {
    test::TemporaryFolder folder;
    fs::path disk = folder / "disk.img", sudo = folder / "sudo";
    ManualExecutor executor;
    MemorySettingsStore settings;
    std::unique_ptr<DiskSession> session;

    explicit FakeDevice(const std::string& makeDisk) {
        std::string command = makeDisk;
        for (auto at = command.find("%s"); at != std::string::npos; at = command.find("%s"))
            command.replace(at, 2, test::shellQuoted(disk.string()));
        test::runChecked(command);
        fs::create_directory(sudo);
        fs::create_directory(folder / "tmp");
        std::ofstream(sudo / "password") << kPassword;
        ::setenv("KX_FAKE_SUDO_DIR", sudo.c_str(), 1);
    }
    ~FakeDevice() { ::unsetenv("KX_FAKE_SUDO_DIR"); }

    void open(const std::string& partitionScheme) {
        auto utility = std::make_shared<FileDiskUtility>(disk);
        auto sources = std::make_shared<FakeSudoSources>();
        sources->options.sudoPath = std::string(KX_FIXTURE_DIR) + "/disk/fake-sudo.sh";
        sources->options.utility = utility;
        sources->options.temporaryFolder = (folder / "tmp").string();
        session = std::make_unique<DiskSession>(
            DiskSessionEnvironment{executor, settings, Localizer::shared(), {}, utility, sources});
        DiskDevice device;
        device.bsdName = kDiskName;
        device.size = fs::file_size(disk);
        device.blockSize = 512;
        device.partitionScheme = partitionScheme;
        session->openDevice(device, SecretText(kPassword), std::nullopt, true);
        executor.runUntilIdle();
    }
    bool apply() {
        std::optional<bool> result;
        session->applyPendingEdits([&](bool ok) { result = ok; });
        executor.runUntilIdle();
        EXPECT_EQ(result, true) << session->lastApplyEditsError.get().value_or("");
        return result == true;
    }
};

TEST(DiskSessionDeviceWriteTest, WritesAreSynchronizedAndReadBackDirectly) {
    FakeDevice fake("mkfs.fat -F 32 -s 1 -C %s 40960 >/dev/null");
    fake.open("");
    DiskSession& session = *fake.session;
    const fs::path& disk = fake.disk;
    const fs::path& sudo = fake.sudo;
    ASSERT_TRUE(session.source.get()) << session.errorMessage.get().value_or("");
    ASSERT_TRUE(session.isEditingEnabled());
    // Sector 0 is in the source's cache since the open.
    session.addPendingEdit(67, {1, 2, 3, 4}, "Serial");
    ASSERT_TRUE(fake.apply());

    std::vector<std::string> runs;
    std::ifstream log(sudo / "log");
    for (std::string line; std::getline(log, line);) runs.push_back(line);
    auto runOf = [&](const std::string& operands) {
        return std::find_if(runs.begin(), runs.end(),
                            [&](const std::string& run) { return run.find(operands) != std::string::npos; });
    };
    // The edit and the backup boot sector: each written with fsync, then
    // read back from the device itself.
    for (const std::string sector : {"0", "6"}) {
        SCOPED_TRACE("sector " + sector);
        const auto write = runOf("|of=" + disk.string() + "|bs=512|seek=" + sector + "|conv=notrunc,fsync|");
        ASSERT_NE(write, runs.end());
        const auto readBack = std::find_if(write, runs.end(), [&](const std::string& run) {
            return run.find("|if=" + disk.string() + "|bs=512|skip=" + sector + "|count=1|iflag=direct|") !=
                   std::string::npos;
        });
        EXPECT_NE(readBack, runs.end());
    }
    const Bytes bytes = test::readFileBytes(disk);
    EXPECT_EQ(Bytes(bytes.begin() + 67, bytes.begin() + 71), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(Bytes(bytes.begin() + 6 * 512 + 67, bytes.begin() + 6 * 512 + 71), (Bytes{1, 2, 3, 4}));
    const auto check = test::runCommand("fsck.fat -n " + test::shellQuoted(disk.string()) + " 2>&1");
    EXPECT_EQ(check.exitCode, 0) << check.output;
}

// Without udev lsblk names no partition scheme: the disk's own layout is
// found, so a GPT disk shows its table and a name edit gets its CRCs.
TEST(DiskSessionDeviceWriteTest, ADiskWithoutAReportedSchemeIsAnalysedForItsLayout) {
    FakeDevice fake("truncate -s 8M %s && sgdisk -n 1:2048:+1M -c 1:Daten %s >/dev/null");
    fake.open("");
    DiskSession& session = *fake.session;
    ASSERT_TRUE(session.source.get()) << session.errorMessage.get().value_or("");
    const auto& root = session.rootNode.get();
    ASSERT_TRUE(root);
    EXPECT_EQ(root->title, "Master Boot Record (GPT Protective)");
    ASSERT_TRUE(root->children);
    ASSERT_EQ(root->children->size(), 2u);
    EXPECT_EQ(root->children->at(1).title, "Daten");

    // Entry 1's name, in the primary array at LBA 2: "Daten" becomes "Xaten".
    session.addPendingEdit(2 * 512 + 56, {'X', 0}, "Name");
    ASSERT_TRUE(fake.apply());
    const std::string verified = test::runChecked("sgdisk -v " + test::shellQuoted(fake.disk.string()));
    EXPECT_NE(verified.find("No problems found"), std::string::npos) << verified;
    EXPECT_NE(test::runChecked("sgdisk -i 1 " + test::shellQuoted(fake.disk.string())).find("'Xaten'"), std::string::npos);
}

// An image file attached as a loop device whose volume is mounted is busy
// like a disk: the Apply is refused with the disk's busy message and
// nothing is written; unmounted, with the image still attached, it applies.
TEST(DiskSessionDeviceWriteTest, AnImageMountedThroughALoopDeviceIsNotWritten) {
    if (::geteuid() != 0) KX_SKIP_WITHOUT_LOOP_DEVICES("loop devices need root; not running as root");
    test::TemporaryFolder folder;
    const fs::path image = folder / "disk.img";
    const fs::path mountPoint = folder / "mnt";
    fs::create_directory(mountPoint);
    test::runChecked("truncate -s 16M " + test::shellQuoted(image.string()) + " && mkfs.exfat " +
                     test::shellQuoted(image.string()) + " >/dev/null");
    test::LoopDevice loop(image);
    if (loop.path().empty()) KX_SKIP_WITHOUT_LOOP_DEVICES("losetup does not work here: " + loop.problem());

    ManualExecutor executor;
    MemorySettingsStore settings;
    DiskSession session(DiskSessionEnvironment{executor, settings, Localizer::shared(), {},
                                               std::make_shared<DiskUtility>(),
                                               std::make_shared<SystemDiskSourceFactory>(nullptr)});
    session.openImage(image);
    executor.runUntilIdle();
    session.unlockForEditing();
    executor.runUntilIdle();
    ASSERT_TRUE(session.isEditingEnabled()) << session.editingLockError.get().value_or("");
    auto apply = [&] {
        std::optional<bool> result;
        session.applyPendingEdits([&](bool ok) { result = ok; });
        executor.runUntilIdle();
        return result.value_or(false);
    };
    // The volume serial number of the boot sector.
    const Bytes serial{0x12, 0x34, 0x56, 0x78};
    session.addPendingEdit(100, serial, "Serial");
    {
        test::Undone mounted("mount.exfat-fuse " + test::shellQuoted(loop.path()) + " " +
                                 test::shellQuoted(mountPoint.string()),
                             "umount " + test::shellQuoted(mountPoint.string()));
        if (!mounted.ok()) KX_SKIP_WITHOUT_LOOP_DEVICES("mount.exfat-fuse does not work here: " + mounted.output());
        const Bytes before = test::readFileBytes(image);
        EXPECT_FALSE(apply());
        const std::string error = session.lastApplyEditsError.get().value_or("");
        EXPECT_TRUE(error.starts_with(Localizer::shared().text("disk_write_device_busy"))) << error;
        EXPECT_NE(error.find(loop.path()), std::string::npos) << error;
        EXPECT_EQ(session.pendingEdits.get().size(), 1u);
        EXPECT_TRUE(test::readFileBytes(image) == before);
    }
    EXPECT_TRUE(apply()) << session.lastApplyEditsError.get().value_or("");
    const Bytes after = test::readFileBytes(image);
    EXPECT_TRUE(std::equal(serial.begin(), serial.end(), after.begin() + 100));
    EXPECT_EQ(test::runCommand("fsck.exfat -n " + test::shellQuoted(image.string()) + " >/dev/null 2>&1").exitCode, 0);
}

} // namespace
} // namespace kx
