/*
 * Looks up streams by name in a PDB, turns linker names into readable ones and lists the locals of
 * one procedure. The three entry points are static and share no state, so they can be called in
 * any order. The locals are found by walking the CodeView records of a module stream from the
 * procedure's own record, while a depth counter tells its end from the ends of nested scopes.
 */
#include "debuginfo/PDBFile.h"

#include "debuginfo/CodeViewSymbolKind.h"
#include "debuginfo/NameUndecorator.h"
#include "debuginfo/SymbolRecordWalk.h"
#include "debuginfo/Utf8Text.h"

#include <algorithm>
#include <string_view>

namespace kx {

// The map holds a string buffer, an entry count, two bit vectors and then key/value pairs. A key
// is a byte offset into the buffer: with "/names" and "/LinkInfo" stored in that order, key 7
// selects "/LinkInfo".
std::optional<std::int64_t> PDBFile::namedStreamIndex(const std::string& name, ByteReader reader) {
    const std::uint32_t bufferSize = reader.readU32();
    const Bytes buffer = reader.readBytes(bufferSize);
    const std::uint32_t entryCount = reader.readU32();
    reader.skip(4);  // capacity
    for (int vector = 0; vector < 2; ++vector) {
        const std::uint32_t words = reader.readU32();
        reader.skip(4 * static_cast<std::int64_t>(words));
    }
    if (reader.failed() || entryCount >= 0x10000 || entryCount == 0) return std::nullopt;
    for (std::uint32_t i = 0; i < entryCount; ++i) {
        const std::uint32_t key = reader.readU32();
        const std::uint32_t value = reader.readU32();
        // With key below bufferSize, begin points at a real byte and may be dereferenced. A string
        // with no terminator ends at the buffer's end.
        if (reader.failed() || key >= bufferSize) return std::nullopt;
        const auto begin = buffer.begin() + key;
        const auto zero = std::find(begin, buffer.end(), std::uint8_t{0});
        const std::string entry =
            sanitizedUTF8(std::string_view(reinterpret_cast<const char*>(&*begin), static_cast<size_t>(zero - begin)));
        if (entry == name) return static_cast<std::int64_t>(value);
    }
    return std::nullopt;
}

// A name starting with "?" is never C-stripped. When neither helper gives a result, the name comes
// back unchanged.
std::pair<std::string, std::optional<std::string>> PDBFile::cleanPublicName(const std::string& name, bool strip) {
    if (name.starts_with("?")) {
        if (auto result = NameUndecorator::undecorateName(name)) return {result->name, result->declaration};
    } else if (strip) {
        if (auto stripped = NameUndecorator::stripPublicDecoration(name)) return {*stripped, std::nullopt};
    }
    return {name, std::nullopt};
}

namespace {

// Each kind listed here needs its end record in closesScope, or the depth in parseLocals drifts
// and the walk stops in the wrong place.
bool opensScope(std::uint16_t kind) {
    switch (kind) {
    case 0x1102: case 0x1103: case 0x1104: case 0x110F: case 0x1110: case 0x1146:
    case 0x1147: case 0x114D: case 0x1155: case 0x1156: case 0x115D: return true;
    default: return false;
    }
}

bool closesScope(std::uint16_t kind) { return kind == CodeViewSymbolKind::end || kind == 0x114E || kind == 0x114F; }

constexpr std::uint16_t cvRegESP = 21;
constexpr std::uint16_t cvRegEBP = 22;
constexpr std::uint16_t cvAmd64RBP = 334;
constexpr std::uint16_t cvAmd64RSP = 335;

// The 32-bit and 64-bit registers share numbers, 4 for ESP and RSP, 5 for EBP and RBP. parseLocals
// drops records based on another register.
std::optional<int> frameRegister(std::uint16_t codeViewRegister) {
    switch (codeViewRegister) {
    case cvRegESP: return 4;
    case cvRegEBP: return 5;
    case cvAmd64RBP: return 5;
    case cvAmd64RSP: return 4;
    default: return std::nullopt;
    }
}

} // namespace

std::vector<DebugLocal> PDBFile::parseLocals(std::int64_t moduleStream, std::int64_t recordOffset, const MSFFile& msf,
                                             std::int64_t parameterCount) {
    std::vector<DebugLocal> locals;
    const auto stream = msf.readStream(moduleStream);
    if (!stream) return locals;
    const auto size = static_cast<std::int64_t>(stream->size());
    if (recordOffset < 4 || recordOffset >= size) return locals;
    const ByteView data(*stream);
    int depth = 0;
    std::int64_t registerRecords = 0;  // register-relative records of the procedure itself
    walkSymbolRecords(data, recordOffset, size, [&](std::uint16_t kind, std::int64_t offset) {
        if (opensScope(kind)) {
            ++depth;
        } else if (closesScope(kind)) {
            // The procedure's record raises depth to 1 and a nested block to 2, so an end seen at
            // depth 1 stops the walk.
            if (depth < 2) return false;  // the procedure's own end
            --depth;
        } else if (kind == CodeViewSymbolKind::bpRel32 || kind == CodeViewSymbolKind::regRel32) {
            ByteReader r(data, offset + 4);
            const auto frameOffset = static_cast<std::int32_t>(r.readU32());
            const std::uint32_t typeIndex = r.readU32();
            std::optional<int> base = 5;
            bool leading = false;
            std::uint16_t codeViewRegister = cvRegEBP;
            if (kind == CodeViewSymbolKind::regRel32) {
                codeViewRegister = r.readU16();
                base = frameRegister(codeViewRegister);
                // The count rises even if the register is unmapped, so such a record still uses up
                // a parameter position.
                if (depth == 1) leading = registerRecords++ < parameterCount;
            }
            // The name must begin inside the stream.
            if (!r.failed() && r.remaining() > 0 && base) {
                DebugLocal local;
                local.frameOffset = frameOffset;
                local.typeIndex = typeIndex;
                local.baseRegister = *base;
                // Above the saved EBP lie the return address and the arguments.
                local.isParameter = leading || (codeViewRegister == cvRegEBP && frameOffset > 0);
                local.name = r.readCString();
                locals.push_back(std::move(local));
            }
        }
        return true;
    });
    return locals;
}

} // namespace kx
