/*
 * Edits the directories of an existing ISO 9660 image, appends new extents at its end, and matches
 * entries between the primary and the Joliet tree by name and extent. An edit reads the whole
 * directory, walks its records, then writes back either one record's 16 bytes of extent and length
 * or the full directory. iso9660InsertDirectoryRecord holds the image's I/O lock while it calls
 * iso9660AppendExtent, which takes it again, so the lock has to be re-entrant. Appending leaves
 * the volume size in the descriptors as it was; iso9660UpdateVolumeSpaceSize has to follow.
 */
#include "filesystems/iso9660/ISO9660ImageEditor.h"

#include "disk/ImageFileSectorSource.h"
#include "foundation/ByteReaders.h"
#include "foundation/CheckedMath.h"
#include "filesystems/iso9660/ISO9660DirectoryRecords.h"
#include "filesystems/iso9660/ISO9660Reader.h"

#include <algorithm>
#include <mutex>

namespace kx {

namespace {

// The directory's bytes, all of them, or nothing.
std::optional<Bytes> readWholeDirectory(ImageFileSectorSource& image, std::uint32_t extentLBA, std::uint32_t dataSize,
                                        std::uint32_t blockSize) {
    if (dataSize == 0 || dataSize > iso9660MaxDirectoryBytes) return std::nullopt;
    Bytes bytes = iso9660ReadDirectoryBytes(image, extentLBA, dataSize, blockSize);
    // A short read counts as failure, because the callers write the buffer back or draw
    // conclusions from a name being absent, and both need every record.
    if (bytes.size() != dataSize) return std::nullopt;
    return bytes;
}

std::uint64_t directoryOffset(std::uint32_t extentLBA, std::uint32_t blockSize) {
    // Widened before the multiplication, since an LBA times 2048 passes 32 bits from 4 GiB on.
    // Callers often pass a size that is already effective, so iso9660EffectiveBlockSize must leave
    // such a value unchanged.
    return static_cast<std::uint64_t>(extentLBA) * iso9660EffectiveBlockSize(blockSize);
}

std::string recordName(ByteView record, bool useUCS2Names) {
    // Gives the name in its listed form, so the name arguments of the edits below must be in that
    // form too, not the raw identifier.
    return iso9660PresentedName(iso9660RecordIdentifier(record), iso9660RecordIsDirectory(record), useUCS2Names);
}

void setExtentAndLength(Bytes& bytes, std::size_t recordOffset, std::uint32_t extentLBA, std::uint32_t dataSize) {
    // The 16 bytes replace bytes 2 to 17 of the record; its length byte and identifier stay, so a
    // walk over the same buffer can go on.
    Bytes fields = iso9660ExtentAndLength(extentLBA, dataSize);
    std::copy(fields.begin(), fields.end(), bytes.begin() + static_cast<std::ptrdiff_t>(recordOffset + 2));
}

} // namespace

Bytes iso9660NamedRecord(std::string_view name, bool isDirectory, std::uint32_t extentLBA, std::uint32_t dataSize,
                         ISO9660Date date, bool useUCS2Names) {
    Bytes identifier;
    if (useUCS2Names) {
        std::u16string units = iso9660UTF16Units(name);
        std::size_t count = std::min(units.size(), iso9660MaxJolietUnits);
        // Never leave half of a surrogate pair at the cut.
        if (count < units.size() && count > 0 && units[count - 1] >= 0xD800 && units[count - 1] <= 0xDBFF) --count;
        for (std::size_t i = 0; i < count; ++i) {
            identifier.push_back(static_cast<std::uint8_t>(units[i] >> 8));
            identifier.push_back(static_cast<std::uint8_t>(units[i] & 0xFF));
        }
    } else {
        std::string dName = iso9660DCharacterName(name);
        identifier.assign(dName.begin(), dName.end());
    }
    if (identifier.size() > iso9660MaxIdentifierBytes) identifier.resize(iso9660MaxIdentifierBytes);

    // The length byte is a placeholder until the identifier and its padding are known.
    Bytes r{0, 0};
    iso9660AppendUInt32Both(extentLBA, r);
    iso9660AppendUInt32Both(dataSize, r);
    Bytes recorded = iso9660RecordDate(date);
    r.insert(r.end(), recorded.begin(), recorded.end());
    r.push_back(isDirectory ? 0x02 : 0x00);
    r.push_back(0);
    r.push_back(0);
    iso9660AppendUInt16Both(1, r);
    r.push_back(static_cast<std::uint8_t>(identifier.size()));
    r.insert(r.end(), identifier.begin(), identifier.end());
    // Records have even lengths. The part before the identifier is 33 bytes, so "FILE.TXT" gives
    // 33 + 8 = 41, padded to 42. The longest Joliet name, 110 units, gives 33 + 220 = 253, padded
    // to 254, which still fits the length byte.
    if (r.size() % 2 != 0) r.push_back(0);
    r[0] = static_cast<std::uint8_t>(r.size());
    return r;
}

namespace {

// The d-character name with "_" and four hexadecimal digits of a hash of the
// whole text before its extension, or with "_" and a counter when n > 0.
std::string suffixedDCharacterName(std::string_view text, int n) {
    std::string base = iso9660DCharacterName(text);
    std::string stem = base;
    std::string extension;
    // A dot at position 0 does not start an extension, so the stem is not left empty by a name
    // such as ".PROFILE".
    if (auto dot = base.rfind('.'); dot != std::string::npos && dot > 0) {
        stem = base.substr(0, dot);
        extension = base.substr(dot);
    }
    if (extension.size() > 20) extension.resize(20);
    std::string suffix;
    if (n == 0) {
        std::uint32_t hash = 2166136261u; // FNV-1a
        // The hash runs over the text as given, before upper-casing and replacement, so "a b.txt"
        // and "a_b.txt" feed it different bytes although both become "A_B.TXT".
        for (unsigned char c : text) hash = (hash ^ c) * 16777619u;
        static const char digits[] = "0123456789ABCDEF";
        suffix = "_";
        // Folds the upper 16 bits into the lower 16, then writes four digits from the highest
        // down.
        for (int shift = 12; shift >= 0; shift -= 4) suffix.push_back(digits[((hash ^ (hash >> 16)) >> shift) & 0xF]);
    } else {
        suffix = "_" + std::to_string(n);
    }
    // Cannot wrap below zero: the extension has at most 20 characters and the longest suffix,
    // "_999999", has 7, which leaves 3 for the stem. With ".TXT" and a hash suffix the stem keeps
    // up to 30 - 4 - 5 = 21 characters.
    std::size_t room = iso9660MaxDCharacters - extension.size() - suffix.size();
    return stem.substr(0, std::min(stem.size(), room)) + suffix + extension;
}

} // namespace

std::string iso9660HashedDCharacterName(std::string_view text) { return suffixedDCharacterName(text, 0); }

bool iso9660NamesMayMap(std::string_view name, bool nameIsUCS2, std::string_view other, bool otherIsUCS2) {
    // Names of one tree are compared as they stand; the conversion below applies only across
    // trees.
    if (nameIsUCS2 == otherIsUCS2) return name == other;
    const std::string_view joliet = nameIsUCS2 ? name : other;
    const std::string_view primary = nameIsUCS2 ? other : name;
    const std::string dName = iso9660DCharacterName(joliet);
    if (primary == dName || primary == iso9660HashedDCharacterName(joliet)) return true;
    // Stem and extension each cut, as to 8.3.
    auto split = [](std::string_view text) {
        const auto dot = text.rfind('.');
        return dot == std::string_view::npos ? std::pair(text, std::string_view())
                                             : std::pair(text.substr(0, dot), text.substr(dot + 1));
    };
    // A shortened part must be a prefix of the full one and long enough to be a cut, so that short
    // names do not match by chance. "Long Document.html" becomes "LONG_DOCUMENT.HTML";
    // "LONG_DOC.HTM" maps to it with 8 and 3 characters, while "LONG.HTM" does not, its stem
    // having only 4.
    auto cut = [](std::string_view full, std::string_view shortened, std::size_t atLeast) {
        return full == shortened || (shortened.size() >= atLeast && full.substr(0, shortened.size()) == shortened);
    };
    // The parts are views into dName and primary, so dName has to outlive them.
    const auto [stem, extension] = split(dName);
    const auto [shortStem, shortExtension] = split(primary);
    return cut(stem, shortStem, 8) && cut(extension, shortExtension, 3);
}

std::string iso9660UniqueDCharacterName(std::string_view text, const std::vector<std::string>& listedNames) {
    auto taken = [&](const std::string& candidate) {
        return std::find(listedNames.begin(), listedNames.end(), candidate) != listedNames.end();
    };
    std::string base = iso9660DCharacterName(text);
    if (!taken(base)) return base;
    // A suffix that follows from the text itself, so that the record can be
    // found again from the other tree's name.
    for (int n = 0; n < 1000000; ++n) {
        // Round 0 gives the hash suffix, later rounds the counters 1, 2 and so on. The hash comes
        // first because iso9660FindMirrorName can compute it again from the Joliet name, whereas a
        // counter depends on what the directory held at the time.
        std::string candidate = suffixedDCharacterName(text, n);
        if (!taken(candidate)) return candidate;
    }
    return base;
}

std::optional<std::uint32_t> iso9660AppendExtent(ImageFileSectorSource& image, ByteView bytes, std::uint32_t blockSize) {
    // An empty file gets extent 0 and nothing is written, which is why empty files cannot be told
    // apart by extent.
    if (bytes.empty()) return 0u;
    if (bytes.size() > iso9660MaxExtentBytes) return std::nullopt;
    const std::uint32_t b = iso9660EffectiveBlockSize(blockSize);
    Bytes padded(bytes.begin(), bytes.end());
    iso9660PadToMultiple(padded, b);

    // Held from reading the length to the last append, so no other holder of the lock can move the
    // end of the image in between.
    std::lock_guard guard(image.ioLock());
    std::uint64_t total = image.totalByteCount();
    std::uint64_t rest = total % b;
    // The extent has to start on a block boundary. With 2048-byte blocks and 51,300 bytes, rest is
    // 100, so 1,948 zeros go first and the extent starts at 53,248, which is LBA 26.
    std::uint64_t start = rest == 0 ? total : total + (b - rest);
    if (start / b > 0xFFFFFFFFull) return std::nullopt;
    if (rest != 0) {
        Bytes zeros(b - rest, 0);
        if (!image.append(zeros)) return std::nullopt;
    }
    auto offset = image.append(padded);
    if (!offset) return std::nullopt;
    return static_cast<std::uint32_t>(*offset / b);
}

std::optional<ISO9660LastRecord> iso9660LastRecordEnd(ByteView directory, std::uint32_t blockSize) {
    std::optional<ISO9660LastRecord> last;
    iso9660WalkRecords(directory, blockSize, [&](const ISO9660RecordSpan& span) {
        // Each visit overwrites the one before, so the value left after the walk is that of the
        // last record.
        last = ISO9660LastRecord{span.offset + span.length, span.blockStart};
        return true;
    });
    return last;
}

std::optional<ISO9660InsertResult> iso9660InsertDirectoryRecord(ImageFileSectorSource& image, std::uint32_t extentLBA,
                                                                std::uint32_t dataSize, std::uint32_t blockSize,
                                                                ByteView record, bool useUCS2Names) {
    // 34 bytes is a record with a one-byte identifier, and 255 is the most that the length byte
    // can state.
    if (record.size() < 34 || record.size() > 255) return std::nullopt;
    const std::uint32_t b = iso9660EffectiveBlockSize(blockSize);
    std::lock_guard guard(image.ioLock());
    auto bytes = readWholeDirectory(image, extentLBA, dataSize, b);
    if (!bytes) return std::nullopt;

    // The records in their stored order; the new one goes where the order
    // of identifiers puts it, so readers that search sorted records find it.
    std::vector<Bytes> records;
    ByteView view(*bytes);
    auto end = iso9660WalkRecords(view, b, [&](const ISO9660RecordSpan& span) {
        auto r = view.subspan(span.offset, span.length);
        records.emplace_back(r.begin(), r.end());
        return true;
    });
    // The directory is rebuilt from the collected records alone, so a walk that stopped early
    // would drop the rest. Such a directory is refused before anything is written.
    if (records.empty() || end != ISO9660WalkEnd::complete) return std::nullopt;
    ByteView newIdentifier = iso9660RecordIdentifier(record);
    // Finds the first record that sorts after the new one, so a record with an equal identifier
    // stays ahead of it.
    auto position = std::find_if(records.begin(), records.end(), [&](const Bytes& existing) {
        return iso9660RecordIdentifierLess(newIdentifier, iso9660RecordIdentifier(existing), useUCS2Names);
    });
    records.insert(position, Bytes(record.begin(), record.end()));
    Bytes layout = iso9660LayoutDirectoryRecords(records, b);

    if (layout.size() <= bytes->size()) {
        // Zero-filled to the old length, which keeps the size stated by the record that names this
        // directory correct and clears what was stored there before.
        layout.resize(bytes->size(), 0);
        if (!image.write(directoryOffset(extentLBA, b), layout)) return std::nullopt;
        return ISO9660InsertResult{extentLBA, dataSize, false};
    }

    // The directory moves to the end of the image.
    if (layout.size() > iso9660MaxExtentBytes) return std::nullopt;
    std::uint64_t total = image.totalByteCount();
    // The address is needed before the append, because the directory's own "." record must contain
    // it. It rounds up as iso9660AppendExtent does: 51,200 bytes give block 25, 51,201 give 26.
    std::uint64_t newLBA64 = (total + b - 1) / b;
    if (newLBA64 > 0xFFFFFFFFull) return std::nullopt;
    auto newLBA = static_cast<std::uint32_t>(newLBA64);
    auto newSize = static_cast<std::uint32_t>(layout.size());
    std::vector<std::pair<std::uint32_t, std::uint32_t>> subdirectories;
    int dotRecords = 0;
    ByteView layoutView(layout);
    // Changes layout while walking a view of it. That works because the buffer is not resized and
    // only extent and length fields are overwritten. The ".." of a directory below the root names
    // another extent and is kept.
    iso9660WalkRecords(layoutView, b, [&](const ISO9660RecordSpan& span) {
        ByteView r = layoutView.subspan(span.offset, span.length);
        if (iso9660RecordIsDotOrDotDot(r)) {
            // "." names the directory itself; a root's ".." does too.
            bool self = r[33] == 0x00 || readUInt32LE(r, 2) == extentLBA;
            if (self && dotRecords < 2) setExtentAndLength(layout, span.offset, newLBA, newSize);
            ++dotRecords;
        } else if (iso9660RecordIsDirectory(r)) {
            subdirectories.emplace_back(readUInt32LE(r, 2), readUInt32LE(r, 10));
        }
        return true;
    });
    auto appended = iso9660AppendExtent(image, layout, b);
    // The "." record already states newLBA, so an extent that landed anywhere else is of no use
    // and the insert reports failure.
    if (!appended || *appended != newLBA) return std::nullopt;
    // Done only once the new extent is in the image, so no subdirectory points at a directory that
    // failed to be written. The old extent is left unchanged.
    for (const auto& child : subdirectories) {
        if (child.first != extentLBA) iso9660RepointParentRecord(image, child.first, b, extentLBA, newLBA, newSize);
    }
    return ISO9660InsertResult{newLBA, newSize, true};
}

bool iso9660RepointParentRecord(ImageFileSectorSource& image, std::uint32_t childLBA, std::uint32_t blockSize,
                                std::uint32_t oldLBA, std::uint32_t newLBA, std::uint32_t newDataSize) {
    std::uint64_t start = directoryOffset(childLBA, blockSize);
    // Takes no lock itself; iso9660InsertDirectoryRecord calls it with the lock held. One block is
    // enough, as the two dot records come first in a directory.
    Bytes head = image.read(start, iso9660EffectiveBlockSize(blockSize));
    if (head.size() < 34) return false;
    std::size_t first = head[0];
    // Both dot records are checked before the write, so a block that does not begin like a
    // directory is left alone. The length of "." gives the place of "..": with 34 bytes, the
    // second record starts at 34 and its extent field at 36.
    if (first < 34 || first + 34 > head.size() || head[32] != 1 || head[33] != 0x00) return false;
    ByteView second = ByteView(head).subspan(first, head.size() - first);
    if (second[0] < 34 || readUInt8(second, 32) != 1 || second[33] != 0x01) return false;
    // A ".." that names some other directory is not this move's to change.
    if (readUInt32LE(second, 2) != oldLBA) return false;
    return image.write(start + first + 2, iso9660ExtentAndLength(newLBA, newDataSize));
}

bool iso9660RetargetDirectoryRecords(ImageFileSectorSource& image, std::uint32_t extentLBA, std::uint32_t dataSize,
                                     std::uint32_t blockSize, std::uint32_t oldLBA, std::string_view name,
                                     bool useUCS2Names, std::uint32_t newLBA, std::uint32_t newDataSize) {
    const std::uint32_t b = iso9660EffectiveBlockSize(blockSize);
    std::lock_guard guard(image.ioLock());
    auto bytes = readWholeDirectory(image, extentLBA, dataSize, b);
    if (!bytes) return false;
    ByteView view(*bytes);
    std::optional<std::size_t> match;
    iso9660WalkRecords(view, b, [&](const ISO9660RecordSpan& span) {
        ByteView r = view.subspan(span.offset, span.length);
        // Empty files share an extent (0), so the extent alone does not tell
        // which record is meant: the name must match as well.
        if (readUInt32LE(r, 2) == oldLBA && !iso9660RecordIsDotOrDotDot(r) && recordName(r, useUCS2Names) == name) {
            match = span.offset;
            // Ends the walk at the first match; later records with the same name and extent are
            // not touched.
            return false;
        }
        return true;
    });
    if (!match) return false;
    // Only the 16 bytes of extent and length are written. The name and the record length stay, so
    // the sort order and the layout do not change.
    return image.write(directoryOffset(extentLBA, b) + *match + 2, iso9660ExtentAndLength(newLBA, newDataSize));
}

bool iso9660RemoveDirectoryRecord(ImageFileSectorSource& image, std::uint32_t extentLBA, std::uint32_t dataSize,
                                  std::uint32_t blockSize, std::string_view name, bool useUCS2Names,
                                  std::optional<std::uint32_t> recordLBA) {
    const std::uint32_t b = iso9660EffectiveBlockSize(blockSize);
    std::lock_guard guard(image.ioLock());
    auto bytes = readWholeDirectory(image, extentLBA, dataSize, b);
    if (!bytes) return false;
    ByteView view(*bytes);
    std::optional<ISO9660RecordSpan> match;
    iso9660WalkRecords(view, b, [&](const ISO9660RecordSpan& span) {
        ByteView r = view.subspan(span.offset, span.length);
        if (!iso9660RecordIsDotOrDotDot(r) && recordName(r, useUCS2Names) == name &&
            (!recordLBA || readUInt32LE(r, 2) == *recordLBA)) {
            match = span;
            return false;
        }
        return true;
    });
    if (!match) return false;
    auto first = bytes->begin() + static_cast<std::ptrdiff_t>(match->offset);
    auto blockEnd = bytes->begin() + static_cast<std::ptrdiff_t>(match->blockEnd);
    // Closes the gap within the record's own block, so records in other blocks keep their places
    // and the directory its length. For a 42-byte record at offset 68 of the first 2048-byte
    // block, bytes 110 to 2047 move to 68 to 2005, and 2006 to 2047 become zero.
    std::copy(first + static_cast<std::ptrdiff_t>(match->length), blockEnd, first);
    std::fill(blockEnd - static_cast<std::ptrdiff_t>(match->length), blockEnd, 0);
    return image.write(directoryOffset(extentLBA, b), *bytes);
}

namespace {

// The listed names of the records (not "." or "..") of this kind; for files
// only those with this extent (a folder has an extent of its own in each tree).
std::optional<std::vector<std::string>> namesWithExtent(ImageFileSectorSource& image, const ISODirectorySide& side,
                                                         std::uint32_t blockSize, std::uint32_t extentLBA,
                                                         bool isDirectory) {
    auto bytes = readWholeDirectory(image, side.extentLBA, side.dataSize, blockSize);
    if (!bytes) return std::nullopt;
    std::vector<std::string> names;
    ByteView view(*bytes);
    iso9660WalkRecords(view, blockSize, [&](const ISO9660RecordSpan& span) {
        ByteView r = view.subspan(span.offset, span.length);
        // Directories are listed whatever their extent, since the other tree's copy lies
        // elsewhere; the caller then has to tell them apart by name.
        if (!iso9660RecordIsDotOrDotDot(r) && iso9660RecordIsDirectory(r) == isDirectory &&
            (isDirectory || readUInt32LE(r, 2) == extentLBA)) {
            names.push_back(recordName(r, side.useUCS2Names));
        }
        return true;
    });
    return names;
}

} // namespace

std::optional<std::string> iso9660FindMirrorName(ImageFileSectorSource& image, const ISODirectorySide& shown,
                                                 const ISODirectorySide& mirror, std::uint32_t blockSize,
                                                 std::uint32_t extentLBA, std::uint32_t dataSize, bool isDirectory,
                                                 std::string_view name) {
    std::lock_guard guard(image.ioLock());
    auto candidates = namesWithExtent(image, mirror, blockSize, extentLBA, isDirectory);
    if (!candidates) return std::nullopt;
    // A file with data is identified by its extent alone when just one mirror record has it. An
    // empty file shares extent 0, so a lone candidate must also have a name that could come from
    // this one.
    if (candidates->size() == 1 && !isDirectory &&
        (dataSize > 0 || iso9660NamesMayMap(name, shown.useUCS2Names, candidates->front(), mirror.useUCS2Names)))
        return candidates->front();
    // Several records share the extent (empty files), or a folder: tell them
    // apart by the names new entries get (iso9660UniqueDCharacterName), and
    // only when that is unambiguous.
    auto siblings = namesWithExtent(image, shown, blockSize, extentLBA, isDirectory);
    if (!siblings) return std::nullopt;
    auto contains = [](const std::vector<std::string>& names, const std::string& n) {
        return std::count(names.begin(), names.end(), n);
    };
    std::vector<std::string> matches;
    if (!mirror.useUCS2Names) {
        // The shown name is a Joliet name; the mirror holds d-character names.
        std::string hashed = iso9660HashedDCharacterName(name);
        // The hashed name is tried first because it is the more specific: if the mirror lists it
        // exactly once, it belongs to this entry even when the plain name is listed too.
        if (contains(*candidates, hashed) == 1) return hashed;
        std::string base = iso9660DCharacterName(name);
        // The plain name belongs to the one sibling that maps to it and has
        // no suffixed name of its own.
        std::size_t owners = 0;
        // Take empty files "a b.txt" and "a_b.txt", both "A_B.TXT" when plain. If the second was
        // added later and got the hash suffix, only the first counts as an owner and "A_B.TXT" is
        // its mirror. If neither has a suffixed name there are two owners, and the answer is
        // nothing.
        for (const auto& sibling : *siblings) {
            if (iso9660DCharacterName(sibling) == base && !contains(*candidates, iso9660HashedDCharacterName(sibling))) {
                ++owners;
            }
        }
        if (owners == 1 && contains(*candidates, base) == 1) return base;
        return std::nullopt;
    }
    // The shown name is a d-character name; the mirror holds Joliet names.
    std::string shownName(name);
    // The same rule in the other direction: a Joliet name matches if its hashed form is the shown
    // name, or if its plain form is and the shown directory lists no hashed form for it.
    for (const auto& candidate : *candidates) {
        bool hashed = iso9660HashedDCharacterName(candidate) == shownName;
        bool plain = iso9660DCharacterName(candidate) == shownName &&
                     !contains(*siblings, iso9660HashedDCharacterName(candidate));
        if (hashed || plain) matches.push_back(candidate);
    }
    // Two Joliet names may lead to the same d-character name; then nothing is returned rather than
    // a guess that could edit the wrong record.
    if (matches.size() == 1) return matches.front();
    return std::nullopt;
}

bool iso9660UpdateVolumeSpaceSize(ImageFileSectorSource& image, std::uint32_t blockSize) {
    const std::uint32_t b = iso9660EffectiveBlockSize(blockSize);
    std::lock_guard guard(image.ioLock());
    // A partly filled last block counts as a whole one, so 51,201 bytes make 26 blocks of 2048.
    // The count is capped at what the 32-bit field can hold.
    std::uint64_t blocks = std::min<std::uint64_t>((image.totalByteCount() + b - 1) / b, 0xFFFFFFFFull);
    Bytes field;
    iso9660AppendUInt32Both(static_cast<std::uint32_t>(blocks), field);
    // 0x8050 is byte 80 of the primary descriptor at 0x8000; the Joliet descriptor has the same
    // field at the same distance from its start.
    bool ok = image.write(0x8050, field);
    // The write stands before "&& ok" so that the Joliet field is still updated when the primary
    // write failed; the result is true only if every attempted write succeeded.
    if (auto joliet = iso9660FindJolietDescriptor(image)) ok = image.write(*joliet + 80, field) && ok;
    return ok;
}

} // namespace kx
