/*
 * Reads numbers and text out of the file's bytes and shapes them into display fields and
 * diagnostics for the format readers built on it. Reads check their range against data_ first, so
 * offsets taken from the file can be passed in directly. A failed read is not reported by itself:
 * it answers nullopt or an empty value, and the caller decides whether to call report. Diagnostics
 * gather in result_, which the derived readers also fill.
 */
#include "executables/ExecutableReader.h"

#include "executables/ExecutableText.h"
#include "foundation/ByteReaders.h"
#include "foundation/CheckedMath.h"

#include <algorithm>

namespace kx {

// budget is the number of units that takeBudget grants to all walks together. With 3, the fourth
// call reports and answers false.
ExecutableReader::ExecutableReader(ByteView data, std::int64_t budget) : data_(data), budget_(budget) {
    result_.fileSize = static_cast<std::int64_t>(data.size());
}

bool ExecutableReader::rangeFits(std::int64_t offset, std::int64_t length) const {
    // The kx:: prefix is needed because the member of the same name hides the free function. The
    // field builders below use it for the same reason.
    return kx::rangeFits(offset, length, data_.size());
}

std::optional<std::uint64_t> ExecutableReader::readUnsigned(std::int64_t offset, int width, bool bigEndian) const {
    if (!rangeFits(offset, width)) return std::nullopt;
    switch (width) {
    case 1: return readUInt8(data_, offset);
    case 2: return bigEndian ? readUInt16BE(data_, offset) : readUInt16LE(data_, offset);
    case 4: return bigEndian ? readUInt32BE(data_, offset) : readUInt32LE(data_, offset);
    case 8: return bigEndian ? readUInt64BE(data_, offset) : readUInt64LE(data_, offset);
    // Other widths, such as 3, answer nothing even when the range fits.
    default: return std::nullopt;
    }
}

std::optional<std::int64_t> ExecutableReader::targetOffset(std::int64_t offset, std::int64_t length) const {
    if (length < 1 || !rangeFits(offset, length)) return std::nullopt;
    return offset;
}

// A zero byte right at start gives an empty string, which differs from nullopt for a missing
// terminator.
std::optional<std::string> ExecutableReader::readCString(std::int64_t start, std::int64_t end,
                                                         std::int64_t maxLength) const {
    const auto size = static_cast<std::int64_t>(data_.size());
    if (start < 0 || start >= size) return std::nullopt;
    // An overflowing sum falls back to the data size. With start 100, end 200 and 1000 bytes of
    // data the bound is 200; an end at or before start leaves nothing to search.
    const std::int64_t bound =
        std::min({checkedAdd(start, std::max<std::int64_t>(maxLength, 0)).value_or(size), end, size});
    for (std::int64_t i = start; i < bound; ++i) {
        if (data_[static_cast<std::size_t>(i)] == 0)
            return repairedUTF8(data_.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
    return std::nullopt;
}

std::string ExecutableReader::readFixedString(std::int64_t offset, std::int64_t length) const {
    if (!rangeFits(offset, length)) return {};
    const auto bytes = data_.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
    // Without a zero byte the search ends at the end of the range and the full length is kept,
    // unlike in readCString.
    const auto zero = std::find(bytes.begin(), bytes.end(), 0);
    return repairedUTF8(bytes.first(static_cast<std::size_t>(zero - bytes.begin())));
}

// The offset stays unset when none is given or it is negative, and a negative length becomes 0, so
// that neither turns into a huge unsigned value.
void ExecutableReader::report(const char* kind, std::optional<std::int64_t> offset, std::int64_t length,
                              std::string table, std::optional<std::int64_t> index) {
    ExecutableDiagnostic diagnostic;
    diagnostic.kind = kind;
    diagnostic.structure = std::move(table);
    diagnostic.index = index;
    // A negative offset or length is no place in the file.
    if (offset && *offset >= 0) diagnostic.offset = static_cast<std::uint64_t>(*offset);
    diagnostic.length = static_cast<std::uint64_t>(std::max<std::int64_t>(length, 0));
    result_.addDiagnostic(std::move(diagnostic));
}

// The budget is not refilled, so each later takeBudget call ends here too. Walks should stop at
// the first false.
bool ExecutableReader::budgetUsedUp(const char* exhaustedKind, std::string_view table,
                                    std::optional<std::int64_t> index) {
    report(exhaustedKind, std::nullopt, 0, std::string(table), index);
    return false;
}

ExecutableField ExecutableReader::numberField(std::string name, std::int64_t offset, int width, bool bigEndian,
                                              std::optional<std::string> note,
                                              std::optional<std::int64_t> target) const {
    return kx::numberField(std::move(name), readNumber(offset, width, bigEndian), std::move(note), target);
}

ExecutableField ExecutableReader::decimalField(std::string name, std::int64_t offset, int width) const {
    return kx::decimalField(std::move(name), readNumber(offset, width));
}

ExecutableField ExecutableReader::flagField(std::string name, bool set, std::int64_t offset,
                                            std::int64_t length) const {
    return textField(std::move(name), set ? "true" : "false", offset, length);
}

ExecutableField ExecutableReader::textField(std::string name, std::string value, std::int64_t offset,
                                            std::int64_t length) const {
    ExecutableField f;
    f.name = std::move(name);
    f.value = std::move(value);
    // The offset is set only when the whole range lies in the data; the length is kept either way.
    if (rangeFits(offset, length)) f.offset = offset;
    f.length = length;
    return f;
}

ExecutableField ExecutableReader::group(std::string name, std::vector<ExecutableField> children) {
    ExecutableField g;
    g.name = std::move(name);
    g.children = std::move(children);
    return g;
}

} // namespace kx
