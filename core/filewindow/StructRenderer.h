#pragma once

#include "hexlayout/DisplayOptions.h"
#include "filewindow/ByteSource.h"
#include "filewindow/StructDefinition.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kx {

// Bounds of one rendering. Definitions are user input: a self-referring
// structure, a reference array of 10^18 elements or a string without end must
// still answer at once.
struct StructRenderLimits {
    std::size_t maxLines = 100000;         // then one "<truncated>" line and no more
    std::size_t maxSteps = std::size_t(1) << 22;  // fields and elements walked, lines or not
    std::size_t maxDepth = 64;             // nested references
    std::size_t maxStringBytes = 1 << 16;  // shown of a fixed-length string
};

// Appends one line per value (four spaces per level of indentation) and
// answers the offset after the last byte the fields consumed. Offsets
// saturate instead of overflowing. A reference to a structure already being
// expanded shows "<recursive type X>" and consumes nothing; when a limit is
// reached the line "<truncated>" follows the last shown one. Past the end of
// the data the end offset stays exact: elements there all take the same room.
// Byte strings follow the window's text setting: ASCII shows 32 ... 126 and
// "." for the other bytes, the other settings decode UTF-8.
std::int64_t renderStructFields(const std::vector<StructField>& fields, const std::vector<StructDefinition>& definitions,
                                const ByteSource& data, std::int64_t offset, Endianness order, TextEncodingMode encoding,
                                int level,
                                std::vector<std::string>& lines, const StructRenderLimits& limits = {});

// The end offset alone, as renderStructFields answers it.
std::int64_t structEndOffset(const std::vector<StructField>& fields, const std::vector<StructDefinition>& definitions,
                             const ByteSource& data, std::int64_t offset, Endianness order,
                             const StructRenderLimits& limits = {});

// The byte size of the fields, or nothing for an open string, a structure
// that contains itself (a name in expanding), an unknown reference or a size
// beyond the signed 64-bit range.
std::optional<std::int64_t> structByteSize(const std::vector<StructField>& fields,
                                           const std::vector<StructDefinition>& definitions,
                                           const std::set<std::string>& expanding);

struct StructValueText {
    std::string text;  // "…" when the bytes were incomplete
    int size = 0;
    bool complete = false;
};
StructValueText formatStructFieldValue(StructBuiltinType type, bool littleEndian, const ByteSource& data,
                                       std::int64_t offset);

struct StructBytes {
    Bytes bytes;
    bool complete = false;
};
// At most count bytes from offset; complete when all count were there.
StructBytes readStructBytes(std::int64_t offset, std::int64_t count, const ByteSource& data);

// At most eight bytes, in the given order.
std::uint64_t structIntegerFromBytes(ByteView bytes, bool littleEndian);

// "%.1f" for whole numbers below 1e15 in magnitude, else "%.6g"; locale-free.
std::string formatStructFloat(double value);

} // namespace kx
