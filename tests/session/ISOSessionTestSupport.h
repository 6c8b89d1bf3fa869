#pragma once

#include "IsoTestSupport.h"
#include "SessionTestSupport.h"

#include "filesystems/iso9660/ISO9660Reader.h"
#include "foundation/ByteReaders.h"
#include "partitions/DiskStructureAnalysis.h"

#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kx::test {

// Image makers of the edit tests: both tools, with and without Joliet and
// Rock Ridge. %s stands for the image, %d for the content folder.
struct ISOMaker {
    const char* label;
    const char* command;
    bool joliet;
};
inline const std::vector<ISOMaker>& isoMakers() {
    static const std::vector<ISOMaker> makers = {
        {"xorriso plain", "xorriso -as mkisofs -quiet -o %s %d", false},
        {"xorriso joliet", "xorriso -as mkisofs -quiet -J -o %s %d", true},
        {"xorriso rock ridge joliet", "xorriso -as mkisofs -quiet -R -J -o %s %d", true},
        {"genisoimage plain", "genisoimage -quiet -o %s %d", false},
        {"genisoimage rock ridge joliet", "genisoimage -quiet -R -J -o %s %d", true},
    };
    return makers;
}

inline void makeISO(const ISOMaker& maker, const std::filesystem::path& image, const std::filesystem::path& content) {
    std::string command = maker.command;
    command.replace(command.find("%s"), 2, shellQuoted(image.string()));
    command.replace(command.find("%d"), 2, shellQuoted(content.string()));
    runChecked(command);
}

// The root directory screen the window opens: the Joliet root (with the
// primary root as its mirror) when there is one, else the primary root
// (with the Joliet root as mirror, should one exist).
inline DiskScreen isoRootScreen(SectorSource& source, bool joliet) {
    const auto primary = readISO9660PrimaryVolumeDescriptor(source);
    EXPECT_TRUE(primary);
    ISODirectorySide primarySide{primary->rootEntryFirstDataSector, primary->rootEntrySizeOfData, false,
                                 ISOParentLocation::root(iso9660PrimaryRootRecordOffset)};
    std::optional<ISODirectorySide> jolietSide;
    if (auto offset = scanISO9660VolumeDescriptorSet(source)) {
        const Bytes descriptor = source.read(*offset, 2048);
        jolietSide = ISODirectorySide{readUInt32LE(descriptor, 158), readUInt32LE(descriptor, 166), true,
                                      ISOParentLocation::root(*offset + 158)};
    }
    const ISODirectorySide shown = joliet && jolietSide ? *jolietSide : primarySide;
    const std::optional<ISODirectorySide> mirror = joliet && jolietSide ? std::optional(primarySide) : jolietSide;
    return DiskScreen{EntryID::make(), "Root",
                      {DiskScreenKind::ISODirectory{shown.extentLBA, shown.dataSize, primary->sizeOfSector,
                                                    shown.useUCS2Names, shown.parent, mirror}}};
}

inline const DiskScreenKind::ISODirectory& shownISODirectory(DiskSession& session) {
    static const DiskScreenKind::ISODirectory none;
    const auto& screens = session.history.get();
    const auto index = session.currentIndex.get();
    if (index < 0 || index >= static_cast<std::int64_t>(screens.size())) return none;
    const auto* directory = screens[static_cast<std::size_t>(index)].kind.as<DiskScreenKind::ISODirectory>();
    return directory ? *directory : none;
}

inline std::vector<ISO9660DirectoryEntry> listShown(DiskSession& session) {
    const auto& d = shownISODirectory(session);
    return readISO9660Directory(*session.source.get(), d.extentLBA, d.dataSize, d.sectorSize, 0, d.useUCS2Names);
}

inline std::optional<ISO9660DirectoryEntry> shownEntry(DiskSession& session, const std::string& name) {
    for (const auto& entry : listShown(session))
        if (entry.name == name) return entry;
    return std::nullopt;
}

// The trees of an image as isovfy, isoinfo (-l and -J -l) and our reader
// see them, and as xorriso extracts them ("norock": the Joliet tree,
// "ecma119": the primary tree).
struct ImageTrees {
    std::map<std::string, std::string> joliet;
    std::map<std::string, std::string> primary;
};

// A primary tree's paths as listings present them: without ";1".
inline std::map<std::string, std::string> withoutVersions(const std::map<std::string, std::string>& primary) {
    std::map<std::string, std::string> names;
    for (const auto& [path, contents] : primary) {
        const auto semicolon = path.rfind(";1");
        names[semicolon != std::string::npos && semicolon + 2 == path.size() ? path.substr(0, semicolon) : path] =
            contents;
    }
    return names;
}

inline ImageTrees checkedTrees(const std::filesystem::path& image, const std::filesystem::path& scratch, bool joliet) {
    auto file = ImageFileSectorSource::open(image, 512);
    EXPECT_TRUE(file);
    if (!file) return {};
    EXPECT_EQ(ourListing(*file, false), isoinfoListing(image, false));
    if (joliet) {
        EXPECT_EQ(ourListing(*file, true), isoinfoListing(image, true));
    }
    const std::string verify = runCommand("isovfy -i " + shellQuoted(image.string())).output;
    EXPECT_NE(verify.find("No errors found"), std::string::npos) << verify;
    ImageTrees trees;
    trees.primary = extractWithXorriso(image, scratch / "primary", "ecma119");
    if (joliet) trees.joliet = extractWithXorriso(image, scratch / "joliet", "norock");
    return trees;
}

inline ByteView view(const std::string& s) {
    return ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// An image file installed in the session, unlocked, its root on screen.
inline std::shared_ptr<ImageFileSectorSource> openOnRoot(SessionHarness& harness, const std::filesystem::path& path,
                                                         bool joliet) {
    auto image = ImageFileSectorSource::open(path, 512);
    EXPECT_TRUE(image);
    harness.install(image);
    harness->unlockForEditing();
    harness->pushScreen(isoRootScreen(*image, joliet));
    return image;
}

// An ISO change started with its completion and run to its end: its
// outcome; false, and a failure here, when it never ended.
inline bool finishedChange(SessionHarness& harness, const std::function<void(ISOFinderModel::Done)>& start) {
    std::optional<bool> outcome;
    start([&](bool succeeded) { outcome = succeeded; });
    harness.run();
    EXPECT_TRUE(outcome) << "the change never ended";
    return outcome.value_or(false);
}
inline bool createFolder(SessionHarness& harness, std::string_view name) {
    return finishedChange(harness, [&](auto done) { harness->isoFinder().createISOFolder(name, std::move(done)); });
}
inline bool createFile(SessionHarness& harness, std::string_view name, std::string_view contents = {}) {
    return finishedChange(harness, [&](auto done) {
        harness->isoFinder().createISOFile(name, Bytes(contents.begin(), contents.end()), std::move(done));
    });
}
inline bool deleteEntry(SessionHarness& harness, const ISO9660DirectoryEntry& entry) {
    return finishedChange(harness, [&](auto done) { harness->isoFinder().deleteISOEntry(entry, std::move(done)); });
}

// An entry copied out of the image as a drag or an open does, the copy run
// to its end.
inline std::optional<std::filesystem::path> exportedCopy(SessionHarness& harness, const ISO9660DirectoryEntry& entry,
                                                         std::uint16_t sectorSize, bool useUCS2Names) {
    std::optional<std::filesystem::path> copy;
    harness->isoFinder().copyISOEntryOut(entry, sectorSize, useUCS2Names,
                                         [&](std::optional<std::filesystem::path> made) { copy = std::move(made); });
    harness.run();
    return copy;
}

// Points the program's cache folder into a test folder for the test's life.
class CacheHome {
public:
    explicit CacheHome(const std::filesystem::path& folder) {
        if (const char* old = std::getenv("XDG_CACHE_HOME")) old_ = old;
        ::setenv("XDG_CACHE_HOME", folder.c_str(), 1);
    }
    ~CacheHome() {
        if (old_)
            ::setenv("XDG_CACHE_HOME", old_->c_str(), 1);
        else
            ::unsetenv("XDG_CACHE_HOME");
    }

private:
    std::optional<std::string> old_;
};

// The image made from a folder by xorriso, installed as the disk window
// opens it, unlocked. flags: more options of the maker ("-R" gives primary
// names cut to 8.3); before runs on the image file before the session opens it.
struct OpenedImage {
    TemporaryFolder dir;
    TemporaryFolder cache;
    CacheHome home{cache.path()};
    std::filesystem::path path = dir / "image.iso";
    SessionHarness harness;
    std::shared_ptr<ImageFileSectorSource> file;

    OpenedImage(const std::map<std::string, std::string>& tree, bool joliet, const std::string& flags = "",
                const std::function<void(ImageFileSectorSource&)>& before = {}) {
        std::filesystem::create_directories(dir / "tree");
        for (const auto& [name, contents] : tree) {
            if (name.back() == '/')
                std::filesystem::create_directories(dir / "tree" / name);
            else
                writeFileText(dir / "tree" / name, contents);
        }
        runChecked("xorriso -as mkisofs -quiet -V PLAIN " + std::string(joliet ? "-J " : "") + flags + " -o " +
                   shellQuoted(path.string()) + " " + shellQuoted((dir / "tree").string()) + " 2>&1");
        file = ImageFileSectorSource::open(path, 512);
        EXPECT_TRUE(file);
        if (file && before) before(*file);
        harness.install(file, analyzeDiskStructure(*file, std::nullopt));
        harness->unlockForEditing();
        harness.run();
    }
    Bytes block(std::uint64_t lba) const {
        constexpr std::uint64_t kBlock = 2048;
        const Bytes all = readFileBytes(path);
        if ((lba + 1) * kBlock > all.size()) return {};
        return Bytes(all.begin() + static_cast<std::ptrdiff_t>(lba * kBlock),
                     all.begin() + static_cast<std::ptrdiff_t>((lba + 1) * kBlock));
    }
    const ISO9660PrimaryVolumeDescriptor& primary() {
        return harness->rootNode.get()->kind.as<DiskPartitionNodeKind::ISO9660>()->primary;
    }
    // The finder's root: the Joliet root when the image has one.
    void openFinderRoot() {
        harness->fileSystems().openISORoot(primary(), DiskFileSystemScreensModel::ISORootTree::jolietWhenPresent);
        harness.run();
    }
};

} // namespace kx::test
