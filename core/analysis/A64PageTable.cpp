/*
 * Finds the data addresses that ARM64 code forms in two steps, a page from ADRP and then an offset
 * in an ADD, load or store. Instructions must be passed in program order, since each call both
 * looks up the pages recorded so far and updates them. A page is valid only while its bit in live_
 * is set, so forgetting one leaves its stale address and age in place.
 */
#include "analysis/A64PageTable.h"

#include "analysis/A64CodeWords.h"

#include <string>
#include <string_view>

namespace kx {

namespace {

// Register fields sit at their architectural positions whatever the table calls them.
constexpr int rdBit = 0;
constexpr int rnBit = 5;
constexpr int registerWidth = 5;
constexpr int imm12Bit = 10;
constexpr int imm12Width = 12;
constexpr int addShiftBit = 22;
constexpr int sizeBit = 30;
constexpr int sizeWidth = 2;
constexpr int vectorBit = 26;
constexpr int vectorOpcHighBit = 23;

bool hasAnyField(const A64Form& form, std::initializer_list<std::string_view> names) {
    for (const std::string_view name : names)
        if (form.field(name)) return true;
    return false;
}

// The access size as a power of two. A SIMD&FP register of 128 bits has size 0 and the high
// opc bit set: its offset is scaled by 16, not by 1.
int loadStoreScale(std::uint32_t word) {
    const int size = static_cast<int>(extractBits(word, sizeBit, sizeWidth));
    // A 128-bit register gives 0 | 4 = 4, so an imm12 of 3 means 48 bytes.
    if (extractBits(word, vectorBit, 1) && extractBits(word, vectorOpcHighBit, 1)) return size | 4;
    return size;
}

} // namespace

// The register must be 0 to 31, the width of the live_ mask.
std::optional<std::uint64_t> A64PageTable::page(int reg) const {
    if (!((live_ >> reg) & 1)) return std::nullopt;
    return pages_[std::size_t(reg)];
}

std::optional<A64PageTable::Reference> A64PageTable::dataReference(const A64Decoded& decoded,
                                                                   std::optional<std::uint64_t> label) {
    const A64Form& form = *decoded.form;
    const std::uint32_t word = decoded.word;
    if (form.name.starts_with("ADRP")) {
        if (!label) return std::nullopt;
        const int rd = static_cast<int>(extractBits(word, rdBit, registerWidth));
        pages_[std::size_t(rd)] = *label;
        // Age 0 restarts the count when a register gets a new page.
        ages_[std::size_t(rd)] = 0;
        live_ |= std::uint32_t(1) << rd;
        return std::nullopt;
    }
    if (live_ == 0) return std::nullopt;

    const std::string_view family = form.family;
    const bool addImmediate = family == "addsub_imm";
    const bool loadStore = family == "ldst_pos";
    std::optional<Reference> result;
    std::string m;
    if ((addImmediate || loadStore) && form.field("Rn")) {
        if (const auto base = page(static_cast<int>(extractBits(word, rnBit, registerWidth)))) {
            const std::uint64_t imm12 = extractBits(word, imm12Bit, imm12Width);
            m = a64Mnemonic(decoded);
            // With page 0x10000 and imm12 0x234, an ADD gives 0x10234, or 0x244000 when the
            // immediate is shifted by 12. An 8-byte load with imm12 2 gives 0x10010.
            if (addImmediate && m == "add")
                result = Reference{*base + (imm12 << (extractBits(word, addShiftBit, 1) ? 12 : 0)), CodeXrefType::offset};
            else if (loadStore && m != "prfm")
                result = Reference{*base + (imm12 << loadStoreScale(word)),
                                   m.starts_with("st") ? CodeXrefType::write : CodeXrefType::read};
        }
    }
    // Written registers are forgotten only after the lookup, so an ADD that overwrites its own
    // page register still yields its reference.
    const int destination = static_cast<int>(extractBits(word, rdBit, registerWidth));
    if (hasAnyField(form, {"Rd", "Xd", "Wd"})) remove(destination);
    if (hasAnyField(form, {"Rt", "Xt", "Wt"})) {
        if (m.empty()) m = a64Mnemonic(decoded);
        // A store reads Rt, so a page held there stays usable.
        if (!m.starts_with("st")) remove(destination);
    }
    for (std::size_t reg = 0; reg < pages_.size(); ++reg) {
        if (!((live_ >> reg) & 1)) continue;
        // The fifth instruction after the ADRP finds age 4: its lookup has already been served,
        // and the page is dropped here.
        if (ages_[reg] >= maxAge) remove(static_cast<int>(reg));
        else ++ages_[reg];
    }
    return result;
}

} // namespace kx
