/*
 * Fetches 32-bit instruction words from the file bytes by virtual address and answers questions
 * about words already decoded. Where a decoded word has an alias, its mnemonic takes precedence
 * over that of the underlying form, for naming and for the stop test alike.
 */
#include "analysis/A64CodeWords.h"

#include "executables/ExecutableAddressMap.h"
#include "foundation/ByteReaders.h"
#include "foundation/CheckedMath.h"

#include <algorithm>
#include <limits>

namespace kx {

std::optional<std::uint32_t> readA64WordAtAddress(const ExecutableAddressMap& map, ByteView bytes,
                                                  std::uint64_t address) {
    const auto offset = map.fileOffset(VirtualAddress(address));
    if (!offset) return std::nullopt;
    // Clamping to the largest signed value keeps a huge unsigned offset from turning negative in
    // the cast, so rangeFits sees it as too large.
    const auto o = static_cast<std::int64_t>(
        std::min<std::uint64_t>(offset->value, std::numeric_limits<std::int64_t>::max()));
    if (!rangeFits(o, std::int64_t(4), bytes.size()) || !map.containsFileRange(o, 4)) return std::nullopt;
    return readUInt32LE(bytes, o);
}

std::string a64Mnemonic(const A64Decoded& decoded) {
    const A64Form& shown = decoded.alias ? *decoded.alias : *decoded.form;
    return shown.fixedMnemonic.empty() ? shown.mnemonic() : shown.fixedMnemonic;
}

bool a64StopsProcessor(const A64Decoded& decoded) {
    // Most forms carry their lower-case mnemonic in the table; only the others need it built.
    const A64Form& shown = decoded.alias ? *decoded.alias : *decoded.form;
    const auto is = [](std::string_view m) { return m == "udf" || m == "brk" || m == "hlt"; };
    return shown.fixedMnemonic.empty() ? is(shown.mnemonic()) : is(shown.fixedMnemonic);
}

} // namespace kx
