#pragma once

// The disk windows on the manual executor, with scripted questions, a
// recorded machine (lsblk and findmnt answers, a mount table) and the
// stand-in sudo that runs the real dd over image files.
#include "FakeDiskTools.h"
#include "GuiTestApplication.h"
#include "TestSupport.h"

#include "disk/DiskEnumerationError.h"
#include "disk/ImageFileSectorSource.h"
#include "disk/PrivilegedDeviceSectorSource.h"
#include "diskwindow/DiskChooserWindow.h"
#include "diskwindow/DiskDocument.h"
#include "diskwindow/DiskWindow.h"
#include "diskwindow/DiskWindowPrompts.h"
#include "diskwindow/DiskWindowServices.h"
#include "pasteboard/MemoryPasteboard.h"
#include "foundation/ManualExecutor.h"
#include "foundation/SettingsStore.h"
#include "hexview/HexFont.h"
#include "partitions/PartitionTypeCatalog.h"

#include <QApplication>

#include <fstream>
#include <map>
#include <set>

namespace kx::test {

inline QApplication& app() { return guiTestApplication(); }

// Answers the windows' questions as the test says and records them.
struct ScriptedPrompts final : DiskWindowPrompts {
    bool answer = false;
    QStringList questions;  // titles
    QStringList messages;   // title: text
    QStringList warnings;   // the messages shown with a warning
    std::optional<QString> imageFile;
    std::optional<QString> newISOPath;
    std::optional<QString> imageDestination;
    QString proposedImageName;

    QStringList keepButtons;  // of the questions that name theirs
    bool confirm(QWidget*, const QString& title, const QString&, const QString&) override {
        questions << title;
        return answer;
    }
    bool confirmOrKeep(QWidget* parent, const QString& title, const QString& text, const QString& action,
                       const QString& keep) override {
        keepButtons << keep;
        return confirm(parent, title, text, action);
    }
    void inform(QWidget*, const QString& title, const QString& text) override {
        messages << title + ": " + text;
        warnings << messages.back();
    }
    void report(QWidget*, const QString& title, const QString& text) override { messages << title + ": " + text; }
    std::optional<QString> chooseImageFile(QWidget*) override { return imageFile; }
    std::optional<QString> chooseNewISOPath(QWidget*) override { return newISOPath; }
    std::optional<QString> chooseImageDestination(QWidget*, const QString& name) override {
        proposedImageName = name;
        return imageDestination;
    }
};

inline std::string fixtureText(const std::string& name) {
    std::ifstream in(std::string(KX_FIXTURE_DIR) + "/disk/" + name);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A machine from recorded lsblk and findmnt answers. Its disks are image
// files; its mount table is the test's, and unmounting leaves what is marked
// stuck mounted.
class RecordedMachine final : public DiskUtility {
public:
    RecordedMachine(const std::string& lsblkFixture, const std::string& rootSource)
        : DiskUtility(
              std::make_shared<FakeToolRunner>([lsblk = fixtureText(lsblkFixture), rootSource](
                                                   const std::string& program, const std::vector<std::string>&) {
                  if (program == "/usr/bin/findmnt")
                      return FakeToolRunner::output(R"({"filesystems": [{"source": ")" + rootSource + R"("}]})");
                  if (program == "/usr/bin/lsblk") return FakeToolRunner::output(lsblk);
                  return FakeToolRunner::failure(127, "unexpected program");
              })) {}

    std::map<std::string, std::filesystem::path> diskFiles;
    std::vector<std::string> calls;
    std::set<std::string> mounted;
    std::set<std::string> stuck;
    bool mountFails = false;

    std::optional<std::string> devicePathForName(const std::string& name) override {
        auto found = diskFiles.find(name);
        if (!isPlainDeviceName(name) || found == diskFiles.end()) return std::nullopt;
        return found->second.string();
    }
    std::vector<DeviceUse> deviceUses(const std::string& diskName) override {
        calls.push_back("uses " + diskName);
        std::vector<DeviceUse> uses;
        for (const auto& path : mounted)
            if (path.find(diskName) != std::string::npos) uses.push_back({DeviceUse::Kind::mounted, path, {}});
        return uses;
    }
    void unmountDisk(const std::string& diskName, bool force) override {
        calls.push_back(std::string(force ? "unmount --force " : "unmount ") + diskName);
        for (auto it = mounted.begin(); it != mounted.end();) {
            if (it->find(diskName) == std::string::npos || stuck.count(*it)) {
                ++it;
            } else {
                unmounted_.insert(*it);
                it = mounted.erase(it);
            }
        }
        if (!stuck.empty()) throw DiskEnumerationError("disk_enum_process_failed", {"umount", "target is busy"});
    }
    void mountDisk(const std::string& diskName) override {
        calls.push_back("mount " + diskName);
        if (mountFails) throw DiskEnumerationError("disk_remount_failed", {});
        for (auto it = unmounted_.begin(); it != unmounted_.end();) {
            if (it->find(diskName) == std::string::npos) {
                ++it;
            } else {
                mounted.insert(*it);
                it = unmounted_.erase(it);
            }
        }
    }

private:
    std::set<std::string> unmounted_;
};

// Image files as they are; disks through the privileged source and the
// stand-in sudo, which checks that the password comes on standard input only.
class FakeSudoSources final : public DiskSourceFactory {
public:
    FakeSudoSources(std::shared_ptr<DiskUtility> utility, std::filesystem::path sudoFolder)
        : utility_(std::move(utility)), sudoFolder_(std::move(sudoFolder)) {}
    int deviceOpens = 0;

    std::shared_ptr<SectorSource> openImage(const std::filesystem::path& path, int sectorSize,
                                            LocatedDiagnostic* failure) override {
        return ImageFileSectorSource::open(path, sectorSize, failure);
    }
    std::shared_ptr<SectorSource> openDevice(const DiskDevice& device, SecretText password) override {
        ++deviceOpens;
        PrivilegedDeviceSectorSource::Options options;
        options.sudoPath = std::string(KX_FIXTURE_DIR) + "/disk/fake-sudo.sh";
        options.utility = utility_;
        options.temporaryFolder = sudoFolder_.string();
        return PrivilegedDeviceSectorSource::create(device, std::move(password), std::move(options));
    }

private:
    std::shared_ptr<DiskUtility> utility_;
    std::filesystem::path sudoFolder_;
};

// Services over the manual executor and the recorded laptop: a USB stick
// (sdb, one mounted partition) and the NVMe disk the system runs from.
struct DiskWindowHarness {
    static constexpr const char* password = "Kx correct-horse 42";

    TemporaryFolder folder;
    ManualExecutor executor;
    MemorySettingsStore settings;
    MemoryPasteboard pasteboard;
    ScriptedPrompts prompts;
    std::shared_ptr<RecordedMachine> machine =
        std::make_shared<RecordedMachine>("lsblk-laptop-usb-stick.json", "/dev/nvme0n1p2");
    std::shared_ptr<FakeSudoSources> sources;
    std::unique_ptr<DiskWindowServices> services;
    int chooserRequests = 0;

    DiskWindowHarness() {
        app();
        std::filesystem::create_directories(folder / "sudo");
        std::ofstream(folder / "sudo" / "password") << password;
        ::setenv("KX_FAKE_SUDO_DIR", (folder / "sudo").c_str(), 1);
        sources = std::make_shared<FakeSudoSources>(machine, folder / "sudo");
        services = std::make_unique<DiskWindowServices>(DiskWindowServices{
            executor, settings, pasteboard, machine, sources, std::make_shared<PartitionCatalogNaming>(), {},
            [this] { ++chooserRequests; }, {}, {}, {}});
        DiskWindowPrompts::install(&prompts);
    }
    ~DiskWindowHarness() {
        for (DiskDocument* document : std::vector(DiskDocument::documents())) delete document;
        delete DiskChooserWindow::current();
        run();
        DiskWindowPrompts::install(nullptr);
    }

    // Runs the background work and what it posts, and the deferred deletes.
    void run() {
        for (int i = 0; i < 5; ++i) {
            executor.runUntilIdle();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }
    DiskDocument* openImage(const std::filesystem::path& path) {
        DiskDocument* document = DiskDocument::openImage(*services, {path, std::nullopt, false, false, false});
        run();
        return document;
    }
    // Opened into a shown window of the size the screen tests lay out for.
    DiskDocument* openImageShown(const std::filesystem::path& path) {
        DiskDocument* document = openImage(path);
        if (!document) return nullptr;
        document->window()->resize(1300, 800);
        document->window()->show();
        run();
        return document;
    }
    // The lines the stand-in sudo logged, one per run.
    std::vector<std::string> sudoRuns() const {
        std::ifstream in(folder / "sudo" / "log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

} // namespace kx::test
