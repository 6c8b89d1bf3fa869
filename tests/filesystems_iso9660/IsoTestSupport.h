#pragma once

#include "disk/ImageFileSectorSource.h"
#include "filesystems/iso9660/ISO9660Reader.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace kx::test {

// The fixture tools are installed by scripts/test; a missing one is a failure.
inline void requireTool(const std::string& tool) {
    ASSERT_TRUE(toolExists(tool)) << tool << " is missing: run scripts/test to install it";
}

// The date the tests write into the records they make.
inline const ISO9660Date someDate = std::chrono::sys_days(std::chrono::year(2024) / 5 / 17) + std::chrono::hours(8);

// The bytes written to a file and opened as an image.
inline std::shared_ptr<ImageFileSectorSource> openImage(const std::filesystem::path& path, const Bytes& bytes) {
    writeFileBytes(path, bytes);
    return ImageFileSectorSource::open(path, 512);
}

// One listed entry: path below the root (directories end with "/").
struct ListedEntry {
    std::uint32_t extentLBA = 0;
    std::uint32_t dataSize = 0;
    bool operator==(const ListedEntry&) const = default;
};
using Listing = std::map<std::string, ListedEntry>;

inline void PrintTo(const ListedEntry& e, std::ostream* os) { *os << "[" << e.extentLBA << " " << e.dataSize << "]"; }

// The tree as isoinfo lists it (with -J for the Joliet tree), names
// presented as our listing presents them.
inline Listing isoinfoListing(const std::filesystem::path& image, bool joliet) {
    std::string output = runChecked("isoinfo " + std::string(joliet ? "-J " : "") + "-l -i " + shellQuoted(image.string()));
    Listing listing;
    std::regex header("^Directory listing of (.*)$");
    // The date may lack its month name (an unset date), so it is skipped whole.
    std::regex line(R"(^(\S)\S*\s+\d+\s+\d+\s+\d+\s+(\d+)\s+.*?\[\s*(\d+)\s+\d+\]\s+(.*?)\s*$)");
    std::string directory;
    std::istringstream in(output);
    for (std::string text; std::getline(in, text);) {
        std::smatch m;
        if (std::regex_match(text, m, header)) {
            directory = m[1].str();
            if (!directory.empty() && directory.front() == '/') directory.erase(0, 1);
        } else if (std::regex_match(text, m, line)) {
            std::string name = m[4].str();
            if (name == "." || name == "..") continue;
            bool isDirectory = m[1].str() == "d";
            if (!joliet && !isDirectory) {
                if (auto semicolon = name.find(';'); semicolon != std::string::npos) name.erase(semicolon);
                if (!name.empty() && name.back() == '.') name.pop_back();
            }
            listing[directory + name + (isDirectory ? "/" : "")] =
                ListedEntry{static_cast<std::uint32_t>(std::stoul(m[3].str())),
                            static_cast<std::uint32_t>(std::stoul(m[2].str()))};
        }
    }
    return listing;
}

// The tree as our reader lists it from the primary or the Joliet descriptor.
inline Listing ourListing(SectorSource& source, bool joliet) {
    Listing listing;
    ISO9660PrimaryVolumeDescriptor descriptor;
    if (joliet) {
        auto offset = scanISO9660VolumeDescriptorSet(source);
        if (!offset) return listing;
        descriptor = ISO9660PrimaryVolumeDescriptor::parse(source.read(*offset, 2048), true);
    } else {
        auto primary = readISO9660PrimaryVolumeDescriptor(source);
        if (!primary) return listing;
        descriptor = *primary;
    }
    struct Pending {
        std::string path;
        std::uint32_t lba;
        std::uint32_t size;
        int depth;
    };
    std::vector<Pending> pending{{"", descriptor.rootEntryFirstDataSector, descriptor.rootEntrySizeOfData, 0}};
    while (!pending.empty()) {
        Pending p = pending.back();
        pending.pop_back();
        if (p.depth > 64) continue;
        for (const auto& entry :
             readISO9660Directory(source, p.lba, p.size, descriptor.sizeOfSector, 0, joliet)) {
            std::string path = p.path + entry.name + (entry.isDirectory ? "/" : "");
            listing[path] = ListedEntry{entry.extentLBA, entry.dataSize};
            if (entry.isDirectory) pending.push_back({path, entry.extentLBA, entry.dataSize, p.depth + 1});
        }
    }
    return listing;
}

// Every regular file below the folder, by relative path, with its content.
inline std::map<std::string, std::string> folderContents(const std::filesystem::path& folder) {
    std::map<std::string, std::string> contents;
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder)) {
        auto relative = std::filesystem::relative(item.path(), folder).string();
        if (item.is_directory()) {
            contents[relative + "/"] = "";
        } else if (item.is_regular_file()) {
            const Bytes bytes = readFileBytes(item.path());
            contents[relative] = std::string(bytes.begin(), bytes.end());
        }
    }
    return contents;
}

// The image's files as xorriso extracts them. readFs: "norock" reads the
// Joliet tree, "ecma119" the primary tree with its names as stored.
inline std::map<std::string, std::string> extractWithXorriso(const std::filesystem::path& image,
                                                             const std::filesystem::path& into,
                                                             const std::string& readFs) {
    std::filesystem::remove_all(into);
    runChecked("xorriso -abort_on FAILURE -read_fs " + readFs + " -ecma119_map unmapped -osirrox on -indev " +
               shellQuoted(image.string()) + " -extract / " + shellQuoted(into.string()));
    std::error_code ignored;
    std::filesystem::permissions(into, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    for (const auto& item : std::filesystem::recursive_directory_iterator(into)) {
        std::filesystem::permissions(item.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    }
    return folderContents(into);
}

} // namespace kx::test
