/*
 * Builds instruction words from a form's fixed bits and named field values, and finds the fields
 * of a bitmask immediate. A word is returned only after the instruction set decodes it back to a
 * form of the same name with the same field values. Names are looked up in an index of instruction
 * forms, without aliases, which is built on first use. Failures give an empty result.
 */
#include "isa/arm64/A64FormEncoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <string>
#include <unordered_map>

#include "isa/arm64/A64InstructionSet.h"

namespace kx {
namespace {

// Branch displacements and unscaled offsets: the only fields that take negative values.
constexpr std::array<std::string_view, 6> signedFields{"imm26", "imm19", "imm14", "imm9", "imm7", "immhi"};

// The keys are views of the forms' own names, so the index relies on the table's forms staying
// alive and unrenamed. If two instruction forms share a name, emplace keeps the first.
const std::unordered_map<std::string_view, const A64Form*>& formsByName() {
    static const auto index = [] {
        std::unordered_map<std::string_view, const A64Form*> byName;
        for (const auto& form : A64InstructionSet::table().forms)
            if (form->kind == A64Form::Kind::instruction) byName.emplace(form->name, form.get());
        return byName;
    }();
    return index;
}

std::uint64_t lowOnes(int count) { return count >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1; }

} // namespace

const A64Form* A64FormEncoder::form(std::string_view name) {
    const auto& byName = formsByName();
    const auto found = byName.find(name);
    return found == byName.end() ? nullptr : found->second;
}

std::optional<std::uint32_t> A64FormEncoder::encodeForm(const A64Form& form, const A64FieldValues& fields) {
    std::uint32_t word = form.value;
    for (const auto& [name, value] : fields) {
        const A64Field* field = form.field(name);
        if (!field) return std::nullopt;
        const std::uint64_t mask = lowOnes(std::min(field->width, 32));
        const bool isSigned = std::find(signedFields.begin(), signedFields.end(), name) != signedFields.end();
        // An unsigned 5-bit field takes 0 to 31. A field in signedFields takes the negative range
        // as well as the full unsigned one, so a 7-bit imm7 accepts -64 to 127.
        const bool fits = (value >= 0 && static_cast<std::uint64_t>(value) <= mask) ||
                          (isSigned && value < 0 && field->width < 64 && value >= -(std::int64_t{1} << (field->width - 1)));
        if (!fits) return std::nullopt;
        // Masking keeps the low two's complement bits: -1 in a 9-bit field is stored as 0x1FF.
        // Fields that are not given keep the bits of form.value.
        word |= static_cast<std::uint32_t>((static_cast<std::uint64_t>(value) & mask) << field->lsb);
    }
    // A field may overlap fixed bits, and a value that sets one of them wrongly is refused.
    if (((word ^ form.value) & form.mask) != 0) return std::nullopt;
    const std::optional<A64Decoded> decoded = A64InstructionSet::decode(word);
    if (!decoded || (decoded->form != &form && decoded->form->name != form.name)) return std::nullopt;
    // The "or" above cannot clear a bit: a 0 given for a field that form.value already sets to 1
    // would read back as 1, and is refused here.
    for (const auto& [name, value] : fields) {
        const A64Field* field = decoded->form->field(name);
        const std::uint64_t mask = lowOnes(std::min(field->width, 32));
        if (extractBits(word, field->lsb, field->width) != (static_cast<std::uint64_t>(value) & mask)) return std::nullopt;
    }
    return word;
}

// Unknown names and forms that refuse the fields are skipped, so the result may be shorter than
// names, and a word's position does not tell its form.
std::vector<std::uint32_t> A64FormEncoder::encodeWithForms(std::initializer_list<std::string_view> names,
                                                           const A64FieldValues& fields) {
    std::vector<std::uint32_t> words;
    for (std::string_view name : names)
        if (const A64Form* f = form(name))
            if (auto word = encodeForm(*f, fields)) words.push_back(*word);
    return words;
}

std::optional<A64LogicalImmediate> A64FormEncoder::logicalImmediate(std::uint64_t value, int width) {
    if (width != 32 && width != 64) return std::nullopt;
    if (width == 32) {
        if (value > 0xFFFFFFFFu) return std::nullopt;
        // Doubling a 32-bit value lets the 64-bit search serve both widths; the element found is
        // then at most 32 bits.
        value |= value << 32;
    }
    if (value == 0 || value == ~std::uint64_t{0}) return std::nullopt;
    // The smallest element whose repetition gives the value.
    int size = 64;
    while (size > 2) {
        const int half = size / 2;
        if ((value & lowOnes(half)) != ((value >> half) & lowOnes(half))) break;
        size = half;
    }
    const std::uint64_t element = value & lowOnes(size);
    // The count of ones fixes the run's length, so only its rotation is left to search.
    const int ones = std::popcount(element);
    const std::uint64_t run = lowOnes(ones);
    // The element must be a run of ones rotated right within the element.
    for (int rotation = 0; rotation < size; ++rotation) {
        const std::uint64_t rotated =
            rotation == 0 ? run : ((run >> rotation) | (run << (size - rotation))) & lowOnes(size);
        if (rotated != element) continue;
        // For 0x0F0F0F0F0F0F0F0F the size is 8 with four ones: the size bits are 0b110000, and
        // adding ones - 1 gives 0b110011, with rotation 0. decodeBitMasks turns these back into
        // the same value.
        const int sizeBits = (~(2 * size - 1)) & 0x3F; // 0b0xxxxx for 32 down to 0b11110x for 2
        return A64LogicalImmediate{size == 64 ? 1 : 0, rotation, sizeBits | (ones - 1)};
    }
    // Reached when the ones are not one run, even cyclically, as in the value 5.
    return std::nullopt;
}

} // namespace kx
