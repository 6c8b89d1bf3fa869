/*
 * Turns three embedded line-based texts into lookup tables from encodings to names, and answers
 * queries against them. Parsing skips a line whose pieces or numbers do not add up to the expected
 * shape, so a malformed line costs only its own entry. The tables are built once, on first use,
 * and shared read-only by the lookups. Register names are found by a packed integer key, while
 * PSTATE fields are scanned in text order, because the last part of their key is a bit pattern
 * instead of a number.
 */
#include "isa/arm64/A64SystemData.h"

#include <charconv>

#include "isa/arm64/A64EmbeddedTables.h"
#include "isa/arm64/A64TextLines.h"

namespace kx {

namespace {

// The whole piece must be a decimal number that fits 32 bits. "0x1F" gives nothing, since reading
// stops at the x, and so do "-1" and an empty piece.
std::optional<std::uint32_t> parseNumber(std::string_view text) {
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A line as tab pieces (empty ones dropped), the first split at blanks.
struct SplitLine {
    // The views point into the text that was split, so names are copied into strings before they
    // enter the tables.
    std::vector<std::string_view> tabs;
    std::vector<std::string_view> head;
};

SplitLine splitLine(std::string_view line) {
    SplitLine s;
    s.tabs = splitDropEmpty(line, '\t');
    // A line made of tabs alone leaves no pieces, and front() on an empty vector is undefined.
    if (!s.tabs.empty()) s.head = splitDropEmpty(s.tabs.front(), ' ');
    return s;
}

} // namespace

A64SystemData::Tables A64SystemData::Tables::parse(std::string_view registers, std::string_view operations,
                                                   std::string_view pstate) {
    Tables t;
    for (std::string_view line : splitDropEmpty(registers, '\n')) {
        const SplitLine s = splitLine(line);
        // A third piece limits the name to one direction: "read" (MRS only) or "write" (MSR only).
        if (s.tabs.size() != 2 && s.tabs.size() != 3) continue;
        // Empty pieces were dropped, so access is empty only when there is no third piece; the
        // name then goes into both maps.
        const std::string_view access = s.tabs.size() == 3 ? s.tabs[2] : std::string_view();
        if (!access.empty() && access != "read" && access != "write") continue;
        std::vector<std::uint32_t> numbers;
        for (std::string_view piece : s.head)
            if (const auto n = parseNumber(piece)) numbers.push_back(*n);
        if (numbers.size() != 5) continue;
        // The key is packed without masking, so the parts after op0 must stay below 16 to remain
        // distinct. For example 3, 0, 1, 0, 0 gives 0x30100. A later line with the same key
        // replaces the earlier name.
        const std::uint32_t key = registerKey(numbers[0], numbers[1], numbers[2], numbers[3], numbers[4]);
        if (access != "write") t.registers[key] = std::string(s.tabs[1]);
        if (access != "read") t.writtenRegisters[key] = std::string(s.tabs[1]);
    }
    for (std::string_view line : splitDropEmpty(operations, '\n')) {
        const SplitLine s = splitLine(line);
        if (s.tabs.size() != 2 || s.head.size() != 5) continue;
        std::vector<std::uint32_t> numbers;
        // Piece 0 is the operation's kind, so the numbers start at 1.
        for (std::size_t i = 1; i < 5; ++i)
            if (const auto n = parseNumber(s.head[i])) numbers.push_back(*n);
        if (numbers.size() != 4) continue;
        // In a shared map, a pair form and its twin would have the same key and the later line
        // would replace the earlier.
        auto& into = s.head[0] == "TLBIP" ? t.pairOperations : t.operations;
        into[operationKey(numbers[0], numbers[1], numbers[2], numbers[3])] =
            Operation{std::string(s.head[0]), std::string(s.tabs[1])};
    }
    for (std::string_view line : splitDropEmpty(pstate, '\n')) {
        const SplitLine s = splitLine(line);
        if (s.tabs.size() != 2 || s.head.size() != 3) continue;
        const auto op1 = parseNumber(s.head[0]);
        const auto op2 = parseNumber(s.head[1]);
        if (!op1 || !op2) continue;
        // The third head piece stays text because it can hold 'x' for a free bit.
        t.pstate.push_back({static_cast<int>(*op1), static_cast<int>(*op2), std::string(s.head[2]), std::string(s.tabs[1])});
    }
    return t;
}

const A64SystemData::Tables& A64SystemData::tables() {
    // A function-local static is initialized once even when several threads make the first call
    // together.
    static const Tables shared =
        Tables::parse(a64SystemRegisterText(), a64SystemOperationText(), a64PstateText());
    return shared;
}

namespace {
std::optional<std::string> nameAt(const std::unordered_map<std::uint32_t, std::string>& names, std::uint32_t key) {
    const auto found = names.find(key);
    if (found == names.end()) return std::nullopt;
    return found->second;
}
} // namespace

std::optional<std::string> A64SystemData::writtenRegisterName(std::uint32_t op0, std::uint32_t op1, std::uint32_t crn,
                                                              std::uint32_t crm, std::uint32_t op2) {
    return nameAt(tables().writtenRegisters, registerKey(op0, op1, crn, crm, op2));
}

std::optional<std::string> A64SystemData::registerName(std::uint32_t op0, std::uint32_t op1, std::uint32_t crn,
                                                       std::uint32_t crm, std::uint32_t op2) {
    return nameAt(tables().registers, registerKey(op0, op1, crn, crm, op2));
}

std::optional<A64SystemData::PstateField> A64SystemData::pstateField(std::uint32_t op1, std::uint32_t op2,
                                                                     std::uint32_t crm) {
    return pstateField(tables(), op1, op2, crm);
}

// The first entry with equal op1 and op2 whose pattern fits crm wins, so entries that share op1
// and op2 are told apart by their fixed crm bits.
std::optional<A64SystemData::PstateField> A64SystemData::pstateField(const Tables& tables, std::uint32_t op1,
                                                                     std::uint32_t op2, std::uint32_t crm) {
    for (const PstateEntry& e : tables.pstate) {
        if (static_cast<std::uint32_t>(e.op1) != op1 || static_cast<std::uint32_t>(e.op2) != op2) continue;
        // One-bit fields: only #0 and #1 select them.
        const bool oneBit = e.name == "SPSel" || e.name == "PAN" || e.name == "UAO" || e.name == "DIT" ||
                            e.name == "SSBS" || e.name == "TCO";
        const std::string_view pattern = oneBit ? std::string_view("000x") : std::string_view(e.crm);
        std::uint32_t fixedMask = 0, fixedValue = 0, freeBits = 0;
        // The leftmost character stands for bit 3. "010x" gives fixedMask 1110, fixedValue 0100
        // and freeBits 0001, so crm 4 and 5 match and 6 does not.
        for (std::size_t i = 0; i < pattern.size() && i < 4; ++i) {
            const std::uint32_t bit = 1u << (3 - i);
            if (pattern[i] == 'x') {
                freeBits |= bit;
            } else {
                fixedMask |= bit;
                if (pattern[i] == '1') fixedValue |= bit;
            }
        }
        if ((crm & fixedMask) == fixedValue) return PstateField{e.name, freeBits};
    }
    return std::nullopt;
}

} // namespace kx
