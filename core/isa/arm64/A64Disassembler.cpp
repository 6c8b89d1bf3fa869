/*
 * Turns 32-bit words and leftover bytes into listing entries that carry address, bytes, mnemonic,
 * text and control flow. The instance method reads a little-endian word from a buffer and passes
 * it to wordInstruction, or to tailInstruction when fewer than four bytes are left.
 * wordInstruction decodes the word, renders it where needed, then asks flow for branch kind and
 * target. An entry later prints its kept text, or renders again from its decoded form when no text
 * was kept. Mnemonics known only from rendering go into a locked pool shared by the threads.
 */
#include "isa/arm64/A64Disassembler.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "foundation/ByteReaders.h"
#include "isa/Disassembler.h"
#include "isa/arm64/A64Operands.h"
#include "isa/arm64/A64RenderContext.h"

namespace kx {

static_assert(Disassembler<A64Disassembler>);

namespace {

constexpr std::size_t wordSize = A64Listing::wordSize;

// Mnemonics that only rendering spells ("b.eq"), kept for the life of the program. Their
// number is bounded by the templates and the values of the rules in their mnemonics.
std::string_view internedMnemonic(std::string_view mnemonic) {
    // A listing asks for a few of them over and over: each thread remembers the last one it
    // got for each of a few slots, and takes the lock only when that misses.
    static thread_local std::array<std::string_view, 64> recent __attribute__((tls_model("initial-exec")));
    // The slot comes from the length, the last and the middle character: b.eq gives 28 + 339 + 101
    // = 468 and lands in slot 20. An empty mnemonic has no last character to read, hence its own
    // branch.
    const std::size_t slot = mnemonic.empty() ? 0
                                              : (mnemonic.size() * 7 + std::size_t(mnemonic.back()) * 3 +
                                                 std::size_t(mnemonic[mnemonic.size() / 2])) % recent.size();
    // An unused slot holds a null view that compares equal to an empty mnemonic; the data() test
    // keeps it from passing for a stored entry.
    if (recent[slot] == mnemonic && recent[slot].data()) return recent[slot];
    static std::mutex lock;
    static std::set<std::string, std::less<>> pool;
    const std::lock_guard guard(lock);
    // Set nodes stay where they are as the pool grows and nothing is erased, so the views handed
    // out remain valid.
    auto found = pool.find(mnemonic);
    if (found == pool.end()) found = pool.emplace(mnemonic).first;
    // The slot must hold the pool's view, not the argument: the caller's text lies in render
    // storage that the next word overwrites.
    recent[slot] = *found;
    return *found;
}

void appendInstText(std::string& out, std::uint32_t word) {
    char inst[24];
    const int length = std::snprintf(inst, sizeof inst, ".inst 0x%08x", word);
    out.append(inst, static_cast<std::size_t>(length));
}

void setWordFields(A64DecodedInstruction::Fields& f, std::uint32_t word, std::uint64_t address) {
    f.address = address;
    f.length = wordSize;
    // Lowest byte first, so 0xD65F03C0 is stored as C0 03 5F D6. appendText reads the word back in
    // the same order.
    for (std::size_t i = 0; i < wordSize; ++i) f.bytes[i] = static_cast<std::uint8_t>(word >> (8 * i));
}

// The fields labelTarget reads for a label's field names, found in the instruction form once.
void resolveLabel(A64FlowClass& c, const A64Form& form) {
    using Target = A64FlowClass::Target;
    for (const auto& [name, signWidth] : {std::pair<std::string_view, int>{"imm26", 26}, {"imm19", 19}, {"imm14", 14},
                                          {"imm9", 9}}) {
        if (c.labelFields != name) continue;
        if (const A64Field* field = form.field(name)) {
            c.target = Target::words;
            c.lsb = static_cast<std::uint8_t>(field->lsb);
            c.width = static_cast<std::uint8_t>(field->width);
            c.signWidth = static_cast<std::uint8_t>(signWidth);
        }
        return;
    }
    const A64Field* high = form.field("immhi");
    const A64Field* low = form.field("immlo");
    if (c.labelFields != "immhi+immlo" || !high || !low) return;
    // The offset is split over two fields in both cases; ADRP counts it in 4096-byte pages, the
    // other form in bytes.
    c.target = form.name.starts_with("ADRP") ? Target::pages : Target::bytes;
    c.lsb = static_cast<std::uint8_t>(low->lsb);
    c.width = static_cast<std::uint8_t>(low->width);
    c.highLsb = static_cast<std::uint8_t>(high->lsb);
    c.highWidth = static_cast<std::uint8_t>(high->width);
}

std::optional<std::uint64_t> resolvedTarget(const A64FlowClass& c, std::uint32_t word, std::uint64_t address) {
    using Target = A64FlowClass::Target;
    const std::uint64_t v = extractBits(word, c.lsb, c.width);
    switch (c.target) {
    case Target::none: return std::nullopt;
    // Word offsets are signed: an all-ones imm26 is -1, times 4 is -4, so a branch at 0x1000 goes
    // to 0xFFC. The sum is unsigned, where adding a negative offset wraps in a defined way.
    case Target::words: return address + static_cast<std::uint64_t>(signExtend(v, c.signWidth) * 4);
    case Target::bytes:
    case Target::pages: {
        // The high field sits above two low bits: immhi 1 with immlo 2 gives 6, and bit 20 is the
        // sign.
        const std::int64_t offset = signExtend(std::uint64_t{extractBits(word, c.highLsb, c.highWidth)} << 2 | v, 21);
        if (c.target == Target::bytes) return address + static_cast<std::uint64_t>(offset);
        // Pages count from the start of the instruction's own page: offset 1 at 0x1234 gives
        // 0x1000 + 0x1000 = 0x2000.
        return (address & ~std::uint64_t{0xFFF}) + static_cast<std::uint64_t>(offset) * 4096;
    }
    }
    return std::nullopt;
}

A64Disassembler::Flow flowOfClass(const A64FlowClass& c, std::uint32_t word, std::uint64_t address) {
    A64Disassembler::Flow f;
    f.kind = c.kind;
    if (c.hasLabel) f.target = resolvedTarget(c, word, address);
    f.isIndirect = c.isIndirect;
    return f;
}

void setUndecodable(A64DecodedInstruction::Fields& f, std::uint32_t word, std::uint64_t address) {
    setWordFields(f, word, address);
    // appendText rebuilds the .inst word from the bytes set above, since this kind has no decoded
    // form to take it from.
    f.kind = A64DecodedInstruction::Kind::undecodable;
    f.mnemonic = ".inst";
}

} // namespace

std::string A64DecodedInstruction::text() const {
    std::string text;
    appendText(text);
    return text;
}

void A64DecodedInstruction::appendText(std::string& out) const {
    switch (f_.kind) {
    case Kind::tail: {
        out += ".byte ";
        char piece[8];
        for (std::size_t i = 0; i < f_.length; ++i) {
            std::snprintf(piece, sizeof piece, "%s0x%02x", i ? ", " : "", f_.bytes[i]);
            out += piece;
        }
        return;
    }
    case Kind::undecodable:
        appendInstText(out, readUInt32LE(bytes(), 0));
        return;
    case Kind::instruction:
        break;
    }
    // A zero length means that no text was kept, because rendering was skipped or the line was too
    // long. The text is then rendered afresh from decoded, which wordInstruction sets together
    // with this kind.
    if (f_.renderedLength) {
        out.append(f_.renderedText.data(), f_.renderedLength);
        return;
    }
    const A64Decoded& d = *f_.decoded;
    if (!A64RenderContext::render(f_.address, d.word, *d.form, d.alias, A64Rules::table(), out))
        appendInstText(out, d.word);
}

std::optional<std::string> A64DecodedInstruction::targetOperandText() const {
    if (!f_.target) return std::nullopt;
    std::string targetText = a64HexText(*f_.target);
    // The target counts as an operand only if the text spells it in the same hex form; otherwise
    // the caller gets nothing.
    if (text().find(targetText) == std::string::npos) return std::nullopt;
    return targetText;
}

// The family decides first, and the base mnemonic only splits families that mix kinds. An unlisted
// family is no branch.
BranchKind A64Disassembler::branchKind(std::string_view family, std::string_view base) {
    if (family == "branch_imm") return base == "bl" ? BranchKind::call : BranchKind::jump;
    if (family == "condbranch" || family == "compbranch" || family == "compbranch_imm" ||
        family == "compbranch_regs" || family == "compbranch_regs2" || family == "testbranch")
        return BranchKind::jcc;
    if (family == "miscbranch") return BranchKind::ret;
    if (family == "branch_reg") {
        if (base.starts_with("blr")) return BranchKind::call;
        if (base.starts_with("br")) return BranchKind::jump;
        if (base.starts_with("ret") || base.starts_with("eret")) return BranchKind::ret;
    }
    return BranchKind::none;
}

A64FlowClass A64Disassembler::flowClass(const A64Form& form, const A64Form* alias) {
    // An alias supplies mnemonic and label, while family and field positions still come from the
    // underlying form.
    const A64Form& shown = alias ? *alias : form;
    // The fixed mnemonic lives in the table; only mnemonics with a rendered part are built.
    const std::string built = shown.fixedMnemonic.empty() ? shown.mnemonic() : std::string();
    std::string_view base = shown.fixedMnemonic.empty() ? std::string_view(built) : std::string_view(shown.fixedMnemonic);
    const std::size_t dot = base.find('.');
    // Cuts the condition off, so b.eq is classed as b; a dot in first place is left alone.
    if (dot != std::string_view::npos && dot > 0) base = base.substr(0, dot);
    A64FlowClass c;
    c.resolved = true;
    c.kind = branchKind(form.family, base);
    c.isIndirect = form.family == "branch_reg" && (c.kind == BranchKind::call || c.kind == BranchKind::jump);
    if (const A64Operand* label = shown.operand("<label>")) {
        c.hasLabel = true;
        c.labelFields = joinFieldNames(label->fields);
        resolveLabel(c, form);
    }
    return c;
}

A64Disassembler::Flow A64Disassembler::flow(std::uint32_t word, const A64Form& form, const A64Form* alias,
                                            std::uint64_t address) {
    const A64Form& shown = alias ? *alias : form;
    // Forms of the shared table carry their class; others have it worked out here.
    if (!shown.flowClass.resolved) return flowOfClass(flowClass(form, alias), word, address);
    return flowOfClass(shown.flowClass, word, address);
}

A64DecodedInstruction A64Disassembler::wordInstruction(std::uint32_t word, std::uint64_t address,
                                                       std::optional<bool> renders) {
    // One entry filled in place on every path, so that it is built where the caller keeps it.
    A64DecodedInstruction entry;
    A64DecodedInstruction::Fields& f = entry.f_;
    // An empty renders does not compare equal to false, so only an explicit false skips decoding
    // and yields the .inst entry.
    const std::optional<A64Decoded> decoded = renders == false ? std::nullopt : A64InstructionSet::decode(word);
    if (!decoded) {
        setUndecodable(f, word, address);
        return entry;
    }
    const A64Form& shown = decoded->alias ? *decoded->alias : *decoded->form;
    std::string_view mnemonic = shown.fixedMnemonic;
    // Here renders is empty or true, as false has ended above. With true and a fixed mnemonic,
    // rendering is put off until appendText needs it.
    if (!renders || mnemonic.empty()) {
        // Rendered into storage kept by the thread, whose room stays from word to word; the
        // entry keeps a copy when it fits. The library is linked, never loaded later, so its
        // thread storage is reached directly.
        static thread_local std::string storage __attribute__((tls_model("initial-exec")));
        A64Line line(storage, 0);
        if (!A64RenderContext::render(address, word, *decoded->form, decoded->alias, A64Rules::table(), line)) {
            setUndecodable(f, word, address);
            return entry;
        }
        const std::string_view text = line.view();
        // The mnemonic runs to the first space, or over the whole line if there is none. It has to
        // be interned, as text points into storage reused for the next word.
        if (mnemonic.empty()) mnemonic = internedMnemonic(text.substr(0, text.find(' ')));
        if (!text.empty() && text.size() <= f.renderedText.size()) {
            // The storage holds at least the line's room from its start: copied whole, in one move.
            static_assert(std::tuple_size_v<decltype(f.renderedText)> <= A64Line::initialRoom);
            // The fixed-size copy also takes bytes beyond the line; renderedLength marks where the
            // text ends.
            std::memcpy(f.renderedText.data(), storage.data(), f.renderedText.size());
            f.renderedLength = static_cast<std::uint8_t>(text.size());
        }
    }
    setWordFields(f, word, address);
    f.kind = A64DecodedInstruction::Kind::instruction;
    f.mnemonic = mnemonic;
    f.decoded = decoded;
    const Flow flowOf = flow(word, *decoded->form, decoded->alias, address);
    f.branchKind = flowOf.kind;
    f.isIndirectBranch = flowOf.isIndirect;
    f.target = flowOf.target;
    return entry;
}

A64DecodedInstruction A64Disassembler::tailInstruction(ByteView tail, std::uint64_t address) {
    A64DecodedInstruction::Fields f;
    f.address = address;
    f.length = static_cast<std::uint8_t>(std::min(tail.size(), wordSize - 1));
    std::copy_n(tail.begin(), f.length, f.bytes.begin());
    f.kind = A64DecodedInstruction::Kind::tail;
    f.mnemonic = ".byte";
    return A64DecodedInstruction(f);
}

A64DecodedInstruction A64Disassembler::instruction(ByteView bytes, std::size_t offset, std::uint64_t address) const {
    // An offset past the end counts as nothing left instead of wrapping to a huge size, and gives
    // an empty tail. With 10 bytes and offset 8, two are left.
    const std::size_t left = offset <= bytes.size() ? bytes.size() - offset : 0;
    if (left < wordSize) return tailInstruction(bytes.subspan(bytes.size() - left), address);
    // The four bytes are in the buffer: read in place rather than through the checked reader.
    const std::uint8_t* p = bytes.data() + offset;
    // Each byte is widened before its shift, so a top byte of 0x80 or more does not reach the sign
    // of an int.
    return wordInstruction(std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                               std::uint32_t{p[3]} << 24,
                           address);
}

} // namespace kx
