/*
 * Parses mountinfo text into entries, one line at a time. Each line is split at white space first
 * and its names are unescaped afterwards, so a mount point with an escaped space stays one field.
 */
#include "disk/MountTable.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace kx {

namespace {

// The kernel writes space, tab, newline and backslash in names as "\ooo".
std::string unescaped(const std::string& text) {
    std::string plain;
    plain.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto isOctal = [](char c) { return c >= '0' && c <= '7'; };
        // "\040" becomes (0 << 6) | (4 << 3) | 0 = 32, a space. A backslash without three octal
        // digits after it is kept as it stands.
        if (text[i] == '\\' && i + 3 < text.size() && isOctal(text[i + 1]) && isOctal(text[i + 2]) &&
            isOctal(text[i + 3])) {
            plain.push_back(static_cast<char>(((text[i + 1] - '0') << 6) | ((text[i + 2] - '0') << 3) | (text[i + 3] - '0')));
            i += 3;
        } else {
            plain.push_back(text[i]);
        }
    }
    return plain;
}

} // namespace

bool MountTableEntry::isFUSE() const {
    // The dot matters: a bare "fuse" prefix would also match "fusectl", the kernel's control file
    // system.
    return fileSystemType == "fuse" || fileSystemType == "fuseblk" || fileSystemType.starts_with("fuse.") ||
           fileSystemType.starts_with("fuseblk.");
}

std::vector<std::string> splitMountOptions(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        // Without a further comma this is the text's length, which takes the last part and ends
        // the loop. Empty parts are dropped.
        const auto comma = std::min(text.find(',', start), text.size());
        if (comma > start) parts.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return parts;
}

std::vector<MountTableEntry> readMountTable(const std::string& path, std::size_t maxLines) {
    // "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue"
    std::vector<MountTableEntry> entries;
    std::ifstream in(path);
    std::string line;
    // Malformed lines count towards maxLines too.
    for (std::size_t count = 0; count < maxLines && std::getline(in, line); ++count) {
        std::vector<std::string> fields;
        std::istringstream words(line);
        for (std::string field; words >> field;) fields.push_back(std::move(field));
        // The number of optional fields before "-" varies, so it is searched for from index 6; the
        // min keeps the start within a short line.
        const auto separator = std::find(fields.begin() + std::min<std::size_t>(fields.size(), 6), fields.end(), "-");
        // The type and the source must follow "-"; super options may be absent.
        if (fields.size() < 6 || separator == fields.end() || fields.end() - separator < 3) continue;
        MountTableEntry entry;
        entry.deviceNumber = fields[2];
        entry.mountPoint = unescaped(fields[4]);
        entry.mountOptions = splitMountOptions(fields[5]);
        entry.fileSystemType = unescaped(*(separator + 1));
        entry.source = unescaped(*(separator + 2));
        if (fields.end() - separator > 3) entry.superOptions = splitMountOptions(*(separator + 3));
        entries.push_back(std::move(entry));
    }
    return entries;
}

} // namespace kx
