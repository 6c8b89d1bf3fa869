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
        std::size_t blockStart = (p / b) * b;
        std::size_t blockEnd = std::min(count, blockStart + b);
        std::size_t n = directory[p];
        if (n == 0) {
            p = blockEnd; // always past p: blockEnd > p
            continue;
        }
        if (p + n > blockEnd) return ISO9660WalkEnd::crossedBlock;
        if (!visit(ISO9660RecordSpan{p, n, blockStart, blockEnd})) return ISO9660WalkEnd::stopped;
        p += n;
    }
    return ISO9660WalkEnd::complete;
}

ByteView iso9660RecordIdentifier(ByteView record) {
    if (record.size() < 33) return {};
    std::size_t k = record[32];
    if (33 + k > record.size()) return {};
    return record.subspan(33, k);
}

bool iso9660RecordIsDirectory(ByteView record) { return (readUInt8(record, 25) & 0x02) != 0; }

bool iso9660RecordIsDotOrDotDot(ByteView record) {
    if (readUInt8(record, 32) != 1 || record.size() < 34) return false;
    return record[33] == 0x00 || record[33] == 0x01;
}

std::string iso9660PresentedName(ByteView identifier, bool isDirectory, bool ucs2Names) {
    if (ucs2Names) {
        return readUTF16BEString(identifier, 0, static_cast<std::int64_t>(identifier.size() & ~std::size_t(1)));
    }
    std::string text = iso9660UTF8Text(identifier);
    if (isDirectory) return text;
    if (auto semicolon = text.find(';'); semicolon != std::string::npos) text.erase(semicolon);
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

Bytes iso9660LayoutDirectoryRecords(const std::vector<Bytes>& records, std::uint32_t blockSize) {
    const std::size_t b = blockSize == 0 ? 1 : blockSize;
    Bytes out;
    for (const auto& record : records) {
        std::size_t used = out.size() % b;
        if (used != 0 && used + record.size() > b) out.resize(out.size() + (b - used), 0);
        out.insert(out.end(), record.begin(), record.end());
    }
    iso9660PadToMultiple(out, b);
    return out;
}

namespace {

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

PrimaryIdentifier splitPrimary(std::string_view id) {
    PrimaryIdentifier parts;
    std::string_view rest = id;
    if (auto semicolon = rest.find(';'); semicolon != std::string_view::npos) {
        for (char c : rest.substr(semicolon + 1)) {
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
    if (ucs2Names) return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
    std::string_view sa(reinterpret_cast<const char*>(a.data()), a.size());
    std::string_view sb(reinterpret_cast<const char*>(b.data()), b.size());
    auto pa = splitPrimary(sa);
    auto pb = splitPrimary(sb);
    if (int c = compareSpacePadded(pa.name, pb.name); c != 0) return c < 0;
    if (int c = compareSpacePadded(pa.extension, pb.extension); c != 0) return c < 0;
    return pa.version > pb.version;
}

} // namespace kx
