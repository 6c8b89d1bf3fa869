/*
 * Reads, checks, names, orders and lays out the directory records of an ISO 9660 image, working on
 * bytes in memory only. iso9660WalkRecords cuts a directory into spans, and the other functions
 * judge or interpret the record such a span covers. iso9660RecordIdentifierLess gives the order
 * for records, and iso9660LayoutDirectoryRecords places them as handed over, without sorting. The
 * walk and the layout keep the same rule: a record stays within one block, and a zero length byte
 * sends the reader to the next block.
 */
#include "filesystems/iso9660/ISO9660DirectoryRecords.h"

#include "foundation/ByteReaders.h"
#include "filesystems/iso9660/ISO9660Format.h"

#include <algorithm>
#include <string_view>

namespace kx {

ISO9660WalkEnd iso9660WalkRecords(ByteView directory, std::uint32_t blockSize,
                                  const std::function<bool(const ISO9660RecordSpan&)>& visit) {
    const std::size_t b = blockSize == 0 ? 1 : blockSize;
    const std::size_t count = directory.size();
    std::size_t p = 0;
    while (p < count) {
        // With 2048-byte blocks, p = 2100 lies in the block from 2048 to 4096, or to the end of
        // the bytes if that comes first.
        std::size_t blockStart = (p / b) * b;
        std::size_t blockEnd = std::min(count, blockStart + b);
        std::size_t n = directory[p];
        if (n == 0) {
            p = blockEnd; // always past p: blockEnd > p
            continue;
        }
        // A span handed to the visitor therefore lies within the bytes and has at least one byte.
        // It can still be shorter than the 33 fixed bytes of a record.
        if (p + n > blockEnd) return ISO9660WalkEnd::crossedBlock;
        if (!visit(ISO9660RecordSpan{p, n, blockStart, blockEnd})) return ISO9660WalkEnd::stopped;
        p += n;
    }
    return ISO9660WalkEnd::complete;
}

ByteView iso9660RecordIdentifier(ByteView record) {
    // The identifier's length is at byte 32 and its text starts at byte 33.
    if (record.size() < 33) return {};
    std::size_t k = record[32];
    if (33 + k > record.size()) return {};
    return record.subspan(33, k);
}

namespace {

bool allZero(ByteView bytes, std::size_t from) {
    return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(),
                       [](std::uint8_t c) { return c == 0; });
}

// The bytes after the identifier: system use entries, or zeros.
bool systemUseAreaFits(ByteView record) {
    std::size_t p = 33 + std::size_t{record[32]};
    if (p > record.size()) return true;
    // An identifier of even length ends at an odd offset and is followed by a zero pad byte: 12
    // characters end at 45, so the area starts at 46.
    if (p % 2 != 0 && p < record.size() && record[p] == 0) ++p;
    // CD-XA: 14 bytes whose 7th and 8th are "XA".
    if (record.size() - p >= 14 && record[p + 6] == 'X' && record[p + 7] == 'A') p += 14;
    auto upper = [](std::uint8_t c) { return c >= 'A' && c <= 'Z'; };
    while (record.size() - p >= 4) {
        const std::size_t length = record[p + 2];
        // A zero tail pads the area; anything else is no entry.
        if (!upper(record[p]) || !upper(record[p + 1]) || length < 4 || length > record.size() - p)
            return allZero(record, p);
        if (record[p] == 'S' && record[p + 1] == 'T') return true;  // the area ends here
        // The length is at least 4 and at most what is left, so the loop moves on each time and
        // the subtraction above cannot wrap.
        p += length;
    }
    return allZero(record, p);
}

// What may follow a record in its block: the zeros that end it, or a
// record whose extent and length agree in both byte orders or, from a
// maker that got those wrong, whose identifier and system use fit it.
bool soundRecordAt(ByteView directory, std::size_t offset, std::size_t blockEnd) {
    if (offset >= blockEnd || directory[offset] == 0) return true;
    if (directory[offset] < 33) return false;
    // One that would cross the block is said as such by the walk.
    if (offset + directory[offset] > blockEnd) return true;
    // At least 33 bytes long and within the block by now, so the fields read below all lie inside
    // it.
    ByteView next = directory.subspan(offset, directory[offset]);
    if (readUInt32LE(next, 2) == readUInt32BE(next, 6) && readUInt32LE(next, 10) == readUInt32BE(next, 14)) return true;
    return 33 + std::size_t{next[32]} <= next.size() && systemUseAreaFits(next);
}

} // namespace

bool iso9660RecordLengthFits(ByteView directory, const ISO9660RecordSpan& span) {
    // systemUseAreaFits reads byte 32 unchecked, so shorter records must leave here.
    if (span.length < 33) return false;
    ByteView record = directory.subspan(span.offset, span.length);
    return soundRecordAt(directory, span.offset + span.length, span.blockEnd) && systemUseAreaFits(record);
}

bool iso9660RecordIsDirectory(ByteView record) { return (readUInt8(record, 25) & 0x02) != 0; }

bool iso9660RecordIsDotOrDotDot(ByteView record) {
    if (readUInt8(record, 32) != 1 || record.size() < 34) return false;
    return record[33] == 0x00 || record[33] == 0x01;
}

std::string iso9660PresentedName(ByteView identifier, bool isDirectory, bool ucs2Names) {
    if (ucs2Names) {
        // An odd last byte is half a code unit and is dropped.
        return readUTF16BEString(identifier, 0, static_cast<std::int64_t>(identifier.size() & ~std::size_t(1)));
    }
    std::string text = iso9660UTF8Text(identifier);
    if (isDirectory) return text;
    // "README.TXT;1" gives "README.TXT", and "README.;1" gives "README".
    if (auto semicolon = text.find(';'); semicolon != std::string::npos) text.erase(semicolon);
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

Bytes iso9660LayoutDirectoryRecords(const std::vector<Bytes>& records, std::uint32_t blockSize) {
    const std::size_t b = blockSize == 0 ? 1 : blockSize;
    Bytes out;
    for (const auto& record : records) {
        std::size_t used = out.size() % b;
        // With 2048-byte blocks and 2000 bytes used, a 60-byte record gets 48 zeros before it and
        // starts at 2048. The walk takes the first of those zeros as the jump to the next block.
        if (used != 0 && used + record.size() > b) out.resize(out.size() + (b - used), 0);
        out.insert(out.end(), record.begin(), record.end());
    }
    iso9660PadToMultiple(out, b);
    return out;
}

namespace {

// The shorter text counts as filled up with blanks, so "A" and "A  " are equal. Bytes compare
// unsigned, which puts those above 0x7F last.
int compareSpacePadded(std::string_view a, std::string_view b) {
    std::size_t n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char ca = i < a.size() ? static_cast<unsigned char>(a[i]) : ' ';
        unsigned char cb = i < b.size() ? static_cast<unsigned char>(b[i]) : ' ';
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return 0;
}

struct PrimaryIdentifier {
    std::string_view name;
    std::string_view extension;
    long version = 0;
};

// "README.TXT;12" splits into "README", "TXT" and 12. The views point into id, which has to
// outlive them.
PrimaryIdentifier splitPrimary(std::string_view id) {
    PrimaryIdentifier parts;
    std::string_view rest = id;
    if (auto semicolon = rest.find(';'); semicolon != std::string_view::npos) {
        for (char c : rest.substr(semicolon + 1)) {
            // Stopping above 100000 keeps the version at 1000009 or less, however many digits
            // follow.
            if (c < '0' || c > '9' || parts.version > 100000) break;
            parts.version = parts.version * 10 + (c - '0');
        }
        rest = rest.substr(0, semicolon);
    }
    if (auto dot = rest.find('.'); dot != std::string_view::npos) {
        parts.name = rest.substr(0, dot);
        parts.extension = rest.substr(dot + 1);
    } else {
        parts.name = rest;
    }
    return parts;
}

} // namespace

bool iso9660RecordIdentifierLess(ByteView a, ByteView b, bool ucs2Names) {
    auto isDot = [](ByteView id) { return id.size() == 1 && (id[0] == 0x00 || id[0] == 0x01); };
    if (isDot(a) || isDot(b)) {
        if (isDot(a) && isDot(b)) return a[0] < b[0];
        return isDot(a);
    }
    // The code units are stored high byte first, so comparing bytes gives the order of the units.
    if (ucs2Names) return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
    std::string_view sa(reinterpret_cast<const char*>(a.data()), a.size());
    std::string_view sb(reinterpret_cast<const char*>(b.data()), b.size());
    auto pa = splitPrimary(sa);
    auto pb = splitPrimary(sb);
    if (int c = compareSpacePadded(pa.name, pb.name); c != 0) return c < 0;
    if (int c = compareSpacePadded(pa.extension, pb.extension); c != 0) return c < 0;
    // Equal identifiers give false both ways, as a sort needs.
    return pa.version > pb.version;
}

} // namespace kx
