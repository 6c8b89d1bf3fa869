// Writing staged edits to a physical disk: through the stand-in sudo of
// the disk tests, every write is synchronized (conv=fsync) and every
// read-back goes past the page cache (iflag=direct).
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
    std::shared_ptr<SectorSource> openImage(const fs::path&, int) override { return nullptr; }
    std::shared_ptr<SectorSource> openDevice(const DiskDevice& device, SecretText password) override {
        return PrivilegedDeviceSectorSource::create(device, std::move(password), options);
    }
};

TEST(DiskSessionDeviceWriteTest, WritesAreSynchronizedAndReadBackDirectly) {
    test::TemporaryFolder folder;
    const fs::path disk = folder / "disk.img", sudo = folder / "sudo";
    test::runChecked("mkfs.fat -F 32 -s 1 -C " + test::shellQuoted(disk.string()) + " 40960 >/dev/null");
    fs::create_directory(sudo);
    fs::create_directory(folder / "tmp");
    std::ofstream(sudo / "password") << kPassword;
    ::setenv("KX_FAKE_SUDO_DIR", sudo.c_str(), 1);

    ManualExecutor executor;
    MemorySettingsStore settings;
    auto utility = std::make_shared<FileDiskUtility>(disk);
    auto sources = std::make_shared<FakeSudoSources>();
    sources->options.sudoPath = std::string(KX_FIXTURE_DIR) + "/disk/fake-sudo.sh";
    sources->options.utility = utility;
    sources->options.temporaryFolder = (folder / "tmp").string();
    DiskSession session(DiskSessionEnvironment{executor, settings, Localizer::shared(), {}, utility, sources});
    DiskDevice device;
    device.bsdName = kDiskName;
    device.size = fs::file_size(disk);
    device.blockSize = 512;
    session.openDevice(device, SecretText(kPassword), std::nullopt, true);
    executor.runUntilIdle();
    ASSERT_TRUE(session.source.get()) << session.errorMessage.get().value_or("");
    ASSERT_TRUE(session.isEditingEnabled());
    // Sector 0 is in the source's cache since the open.
    session.addPendingEdit(67, {1, 2, 3, 4}, "Serial");
    std::optional<bool> result;
    session.applyPendingEdits([&](bool ok) { result = ok; });
    executor.runUntilIdle();
    ::unsetenv("KX_FAKE_SUDO_DIR");
    ASSERT_EQ(result, true) << session.lastApplyEditsError.get().value_or("");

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

} // namespace
} // namespace kx
