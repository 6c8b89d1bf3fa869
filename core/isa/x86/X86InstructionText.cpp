#include "isa/x86/X86InstructionText.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace kx {
namespace {

using namespace std::string_view_literals;

constexpr std::string_view legacy8[8] = {"al", "cl", "dl", "bl", "ah", "ch", "dh", "bh"};
constexpr std::string_view rex8[16] = {"al", "cl", "dl", "bl", "spl", "bpl", "sil", "dil",
                                       "r8b", "r9b", "r10b", "r11b", "r12b", "r13b", "r14b", "r15b"};
constexpr std::string_view names16[16] = {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di",
                                          "r8w", "r9w", "r10w", "r11w", "r12w", "r13w", "r14w", "r15w"};
constexpr std::string_view names32[16] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi",
                                          "r8d", "r9d", "r10d", "r11d", "r12d", "r13d", "r14d", "r15d"};
constexpr std::string_view names64[16] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
                                          "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15"};
constexpr std::string_view segNames[6] = {"es", "cs", "ss", "ds", "fs", "gs"};

void appendDecimal(std::string& out, std::uint64_t v) {
    char buf[24];
    char* first = buf + sizeof buf;
    do {
        *--first = char('0' + v % 10);
        v /= 10;
    } while (v);
    out.append(first, std::size_t(buf + sizeof buf - first));
}

void appendSignedHex(std::string& out, std::int64_t v) {
    if (v < 0) {
        out.push_back('-');
        appendIntelHex(out, 0 - static_cast<std::uint64_t>(v));
    } else {
        out.push_back('+');
        appendIntelHex(out, static_cast<std::uint64_t>(v));
    }
}

std::uint64_t addressMask(int addressSizeBytes) {
    return addressSizeBytes >= 8 ? ~0ULL : (1ULL << (addressSizeBytes * 8)) - 1;
}

void appendMemory(std::string& out, const X86MemoryOperand& m, const X86TextContext& c) {
    // Far and near indirect branches can have the same pointer size (66 FF 18, FF 10).
    if (m.isFarPointer) out += "far "sv;
    switch (m.sizeBytes) {
    case 1: out += "byte ptr "sv; break;
    case 2: out += "word ptr "sv; break;
    case 4: out += "dword ptr "sv; break;
    case 6: out += "fword ptr "sv; break;
    case 8: out += "qword ptr "sv; break;
    case 10: out += "tbyte ptr "sv; break;
    case 16: out += "xmmword ptr "sv; break;
    default: break;
    }
    if (m.segmentOverride && *m.segmentOverride >= 0 && *m.segmentOverride <= 5) {
        out += segNames[*m.segmentOverride];
        out.push_back(':');
    }
    out.push_back('[');
    appendMemoryAddressText(out, m, c);
    out.push_back(']');
}

} // namespace

void appendMemoryAddressText(std::string& out, const X86MemoryOperand& m, const X86TextContext& c) {
    if (m.isRipRelative) {
        out += "rip"sv;
        if (m.disp != 0) appendSignedHex(out, m.disp);
    } else if (!m.base && !m.index) {
        // A bare displacement is an address: shown at the address width.
        appendIntelHex(out, static_cast<std::uint64_t>(m.disp) & addressMask(c.addressSizeBytes));
    } else {
        if (m.base) out += x86RegisterName(*m.base, c.addressSizeBytes, c.hasRex);
        if (m.index) {
            if (m.base) out.push_back('+');
            out += x86RegisterName(*m.index, c.addressSizeBytes, c.hasRex);
            if (m.scale > 1) {
                out.push_back('*');
                appendDecimal(out, static_cast<std::uint64_t>(m.scale));
            }
        }
        if (m.hasDisp) appendSignedHex(out, m.disp);
    }
}

void appendIntelHex(std::string& out, std::uint64_t value) {
    if (value <= 9) {
        out.push_back(char('0' + value));
        return;
    }
    static constexpr char digits[] = "0123456789ABCDEF";
    // Written backwards into one buffer and appended at once.
    char buf[19];
    char* first = buf + sizeof buf;
    *--first = 'h';
    while (value) {
        *--first = digits[value & 15];
        value >>= 4;
    }
    if (*first >= 'A') *--first = '0';
    out.append(first, std::size_t(buf + sizeof buf - first));
}

std::string intelHexText(std::uint64_t value) {
    std::string s;
    appendIntelHex(s, value);
    return s;
}

namespace {
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}
} // namespace

std::string_view x86MnemonicFromName(const char* name, int sizeIndex, int addressIndex, int defaultSizeIndex) {
    if (!name) return {};
    std::string_view n(name);
    if (!n.empty() && n.front() == '~') n.remove_prefix(1);
    if (n.empty()) return {};
    const char marker = n.front();
    if (marker != '|' && marker != '?' && marker != '&' && marker != '*' && marker != '%' && marker != '^') return n;
    n.remove_prefix(1);
    int wanted = marker == '|' ? 0 : marker == '*' ? addressIndex : sizeIndex;
    if (marker == '%' || marker == '^') wanted = sizeIndex == defaultSizeIndex ? 0 : sizeIndex + 1;
    for (int i = 0;; ++i) {
        const std::size_t bar = n.find('|');
        if (i == wanted) return trimmed(n.substr(0, bar));
        if (bar == std::string_view::npos) return n; // past the list: the last alternative, untrimmed
        n.remove_prefix(bar + 1);
    }
}

namespace {
constexpr std::string_view comparisonPrefix = x86ComparisonPrefix;
constexpr std::string_view comparisonNames[4][x86ComparisonPredicateCount + 1] = {
    {"cmpeqps", "cmpltps", "cmpleps", "cmpunordps", "cmpneqps", "cmpnltps", "cmpnleps", "cmpordps", "cmpps"},
    {"cmpeqpd", "cmpltpd", "cmplepd", "cmpunordpd", "cmpneqpd", "cmpnltpd", "cmpnlepd", "cmpordpd", "cmppd"},
    {"cmpeqss", "cmpltss", "cmpless", "cmpunordss", "cmpneqss", "cmpnltss", "cmpnless", "cmpordss", "cmpss"},
    {"cmpeqsd", "cmpltsd", "cmplesd", "cmpunordsd", "cmpneqsd", "cmpnltsd", "cmpnlesd", "cmpordsd", "cmpsd"}};
} // namespace

bool x86NameMarksOperandSize(std::string_view n) {
    if (n.starts_with('~')) n.remove_prefix(1);
    return n.starts_with('?') || n.starts_with('&') || n.starts_with('%') || n.starts_with('^');
}

bool x86NameShowsOperandSize(const char* name) { return name && (name[0] == '^' || (name[0] == '~' && name[1] == '^')); }

std::string_view x86ComparisonMnemonic(std::string_view tableName, std::int64_t predicate) {
    static constexpr std::string_view suffixes[4] = {"ps", "pd", "ss", "sd"};
    const std::string_view suffix = tableName.substr(std::min(tableName.size(), comparisonPrefix.size()));
    for (int i = 0; i < 4; ++i) {
        if (suffix != suffixes[i]) continue;
        const bool named = predicate >= 0 && predicate < x86ComparisonPredicateCount;
        return comparisonNames[i][named ? predicate : x86ComparisonPredicateCount];
    }
    return tableName;
}

std::string_view x86WaitingMnemonic(std::string_view noWait) {
    static constexpr std::pair<std::string_view, std::string_view> pairs[] = {
        {"fnstsw", "fstsw"}, {"fnstcw", "fstcw"}, {"fnstenv", "fstenv"}, {"fnsave", "fsave"},
        {"fnclex", "fclex"}, {"fninit", "finit"}};
    for (const auto& [from, to] : pairs)
        if (noWait == from) return to;
    return {};
}

std::string_view x86RegisterName(int number, int sizeBytes, bool hasRex) {
    number &= 15;
    switch (sizeBytes) {
    case 1: return (!hasRex && number < 8) ? legacy8[number] : rex8[number];
    case 2: return names16[number];
    case 4: return names32[number];
    default: return names64[number];
    }
}

bool appendOperandText(std::string& out, const X86Operand& operand, const X86TextContext& c) {
    struct Visitor {
        std::string& out;
        const X86TextContext& c;
        bool operator()(const X86Operand::Reg& r) const { out += x86RegisterName(r.number, r.sizeBytes, c.hasRex); return true; }
        bool operator()(const X86Operand::Seg& s) const {
            if (s.number >= 0 && s.number <= 5) out += segNames[s.number];
            else { out += "seg"sv; appendDecimal(out, std::uint64_t(s.number)); }
            return true;
        }
        bool operator()(const X86Operand::Crx& r) const { out += "cr"sv; appendDecimal(out, std::uint64_t(r.number)); return true; }
        bool operator()(const X86Operand::Drx& r) const { out += "dr"sv; appendDecimal(out, std::uint64_t(r.number)); return true; }
        bool operator()(const X86Operand::Trx& r) const { out += "tr"sv; appendDecimal(out, std::uint64_t(r.number)); return true; }
        bool operator()(const X86Operand::Mmx& r) const { out += "mm"sv; appendDecimal(out, std::uint64_t(r.number % 8)); return true; }
        bool operator()(const X86Operand::Xmm& r) const { out += "xmm"sv; appendDecimal(out, std::uint64_t(r.number)); return true; }
        bool operator()(const X86Operand::Stx& r) const {
            if (r.number == 0) out += "st"sv;
            else { out += "st("sv; appendDecimal(out, std::uint64_t(r.number)); out.push_back(')'); }
            return true;
        }
        bool operator()(const X86Operand::Imm& i) const {
            if (i.value >= 0) appendIntelHex(out, std::uint64_t(i.value));
            else if (i.sizeBytes == 8 && i.value < INT32_MIN) appendIntelHex(out, std::uint64_t(i.value));
            else { out.push_back('-'); appendIntelHex(out, 0 - std::uint64_t(i.value)); }
            return true;
        }
        bool operator()(const X86Operand::IntLiteral& i) const { appendIntelHex(out, i.value); return true; }
        bool operator()(const X86Operand::Mem& m) const { appendMemory(out, m.operand, c); return true; }
        bool operator()(const X86Operand::FarPtr& p) const {
            appendIntelHex(out, p.seg);
            out.push_back(':');
            appendIntelHex(out, p.offset);
            return true;
        }
        bool operator()(const X86Operand::BranchTarget& t) const {
            appendIntelHex(out, c.codeSegment ? t.target - *c.codeSegment * 16 : t.target);
            return true;
        }
        bool operator()(const X86Operand::None&) const { return false; }
    };
    return std::visit(Visitor{out, c}, operand.value);
}

X86ImplicitOperands x86ImplicitOperands(std::string_view m, bool hasOperands) {
    if (!hasOperands && x86StringForm(m)) {
        const bool source = m.starts_with("movs") || m.starts_with("cmps") || m.starts_with("lods") || m == "xlat";
        return {true, source, true};
    }
    if (m.starts_with("loop")) return {true, false, false};  // loopz, loopnzw and the like
    if (m == "maskmovq" || m == "maskmovdqu" || m == "monitor") return {true, true, false};
    return {};
}

X86ShownPrefixes x86ShownPrefixes(std::string_view mnemonic, bool hasOperands, bool addressPrefix, int segmentPrefix) {
    const X86ImplicitOperands implicit = x86ImplicitOperands(mnemonic, hasOperands);
    // ds is the segment these operands take anyway.
    return {implicit.addressSize && addressPrefix,
            implicit.dataSegment && segmentPrefix >= 0 && segmentPrefix <= 5 && segmentPrefix != 3};
}

std::optional<X86StringForm> x86StringForm(std::string_view m) {
    if (m == "xlat") return X86StringForm{"xlat", "b", 1};
    static constexpr std::pair<std::string_view, std::string_view> forms[] = {
        {"movs", "ds"}, {"cmps", "sd"}, {"lods", "as"}, {"stos", "da"}, {"scas", "ad"}};
    if (m.size() != 5) return std::nullopt;
    const char letter = m[4];
    const int bytes = letter == 'b' ? 1 : letter == 'w' ? 2 : letter == 'd' ? 4 : letter == 'q' ? 8 : 0;
    if (bytes == 0) return std::nullopt;
    for (const auto& [name, operands] : forms)
        if (m.starts_with(name)) return X86StringForm{name, operands, bytes};
    return std::nullopt;
}

std::string x86StringMnemonic(std::string_view name, int elementBytes) {
    if (name == "xlat") return elementBytes == 1 ? "xlat" : "";
    const char letter = elementBytes == 1 ? 'b' : elementBytes == 2 ? 'w' : elementBytes == 4 ? 'd' : elementBytes == 8 ? 'q' : 0;
    if (!letter) return "";
    return std::string(name) + letter;
}

void appendX86ImplicitOperandText(std::string& text, bool lock, int repPrefix, std::string_view mnemonic, bool addressPrefix,
                                  int segmentPrefix, const std::array<X86Operand, 3>& operands, const X86TextContext& context) {
    // The byte multiply and divide show their implicit al (mul al, byte ptr [bx]).
    // The operand is tested first: the names are compared for one-byte operands only.
    if (operands[1].isNone()) {
        const auto* r = operands[0].as<X86Operand::Reg>();
        const auto* m = operands[0].as<X86Operand::Mem>();
        if (((r && r->sizeBytes == 1) || (m && m->operand.sizeBytes == 1)) &&
            (mnemonic == "mul" || mnemonic == "imul" || mnemonic == "div" || mnemonic == "idiv")) {
            appendX86InstructionText(text, lock, repPrefix, mnemonic, {X86Operand::Reg{0, 1}, operands[0], X86Operand{}}, context);
            return;
        }
    }
    if (!addressPrefix && segmentPrefix < 0) {
        appendX86InstructionText(text, lock, repPrefix, mnemonic, operands, context);
        return;
    }
    const bool hasOperands = !operands[0].isNone();
    const X86ImplicitOperands implicit = x86ImplicitOperands(mnemonic, hasOperands);
    const auto [showsAddress, showsSegment] = x86ShownPrefixes(mnemonic, hasOperands, addressPrefix, segmentPrefix);
    if (!showsAddress && !showsSegment) {
        appendX86InstructionText(text, lock, repPrefix, mnemonic, operands, context);
        return;
    }
    if (!implicit.explicitForm) {
        if (showsAddress) text += context.addressSizeBytes == 2 ? "addr16 "sv : "addr32 "sv;
        if (showsSegment) {
            text += segNames[segmentPrefix];
            text.push_back(' ');
        }
        appendX86InstructionText(text, lock, repPrefix, mnemonic, operands, context);
        return;
    }
    // movs byte ptr es:[edi], byte ptr cs:[esi]: the operands show the prefixes.
    const X86StringForm form = *x86StringForm(mnemonic);
    std::array<X86Operand, 3> shown{};
    for (std::size_t i = 0; i < form.operands.size(); ++i) {
        const char kind = form.operands[i];
        if (kind == 'a') {
            shown[i] = X86Operand::Reg{0, form.elementBytes};
            continue;
        }
        X86MemoryOperand m;
        m.base = kind == 'd' ? 7 : kind == 's' ? 6 : 3;
        m.sizeBytes = form.elementBytes;
        m.segmentOverride = kind == 'd' ? 0 : segmentPrefix >= 0 ? segmentPrefix : 3;
        shown[i] = X86Operand::Mem{m};
    }
    appendX86InstructionText(text, lock, repPrefix, form.name, shown, X86TextContext{false, context.addressSizeBytes, context.codeSegment});
}

void appendX86InstructionText(std::string& text, bool lock, int repPrefix, std::string_view mnemonic,
                              const std::array<X86Operand, 3>& operands, const X86TextContext& context) {
    if (lock) text += "lock "sv;
    if (repPrefix == 1) text += "repnz "sv;
    else if (repPrefix == 2) text += "repz "sv;
    text += mnemonic;
    bool first = true;
    for (const auto& op : operands) {
        if (op.isNone()) continue;
        if (!first) text.push_back(',');
        text.push_back(' ');
        const std::size_t before = text.size();
        if (!appendOperandText(text, op, context)) {
            text.resize(before - (first ? 1 : 2));
            continue;
        }
        first = false;
    }
}

} // namespace kx
