#include "debuginfo/NameUndecorator.h"

#include "debuginfo/TextJoin.h"

#include "debuginfo/Utf8Text.h"

#include <algorithm>
#include <limits>

namespace kx {

namespace {

const char* operatorNameText(char c) {
    switch (c) {
    case '2': return "operator new";
    case '3': return "operator delete";
    case '4': return "operator=";
    case '5': return "operator>>";
    case '6': return "operator<<";
    case '7': return "operator!";
    case '8': return "operator==";
    case '9': return "operator!=";
    case 'A': return "operator[]";
    case 'C': return "operator->";
    case 'D': return "operator*";
    case 'E': return "operator++";
    case 'F': return "operator--";
    case 'G': return "operator-";
    case 'H': return "operator+";
    case 'I': return "operator&";
    case 'J': return "operator->*";
    case 'K': return "operator/";
    case 'L': return "operator%";
    case 'M': return "operator<";
    case 'N': return "operator<=";
    case 'O': return "operator>";
    case 'P': return "operator>=";
    case 'Q': return "operator,";
    case 'R': return "operator()";
    case 'S': return "operator~";
    case 'T': return "operator^";
    case 'U': return "operator|";
    case 'V': return "operator&&";
    case 'W': return "operator||";
    case 'X': return "operator*=";
    case 'Y': return "operator+=";
    case 'Z': return "operator-=";
    default: return nullptr;
    }
}

const char* underscoreOperatorText(char c) {
    switch (c) {
    case '0': return "operator/=";
    case '1': return "operator%=";
    case '2': return "operator>>=";
    case '3': return "operator<<=";
    case '4': return "operator&=";
    case '5': return "operator|=";
    case '6': return "operator^=";
    case 'U': return "operator new[]";
    case 'V': return "operator delete[]";
    default: return nullptr;
    }
}

const char* specialNameText(char c) {
    switch (c) {
    case '7': return "`vftable'";
    case '8': return "`vbtable'";
    case '9': return "`vcall'";
    case 'A': return "`typeof'";
    case 'B': return "`local static guard'";
    case 'D': return "`vbase destructor'";
    case 'E': return "`vector deleting destructor'";
    case 'F': return "`default constructor closure'";
    case 'G': return "`scalar deleting destructor'";
    case 'H': return "`vector constructor iterator'";
    case 'I': return "`vector destructor iterator'";
    case 'J': return "`vector vbase constructor iterator'";
    case 'K': return "`virtual displacement map'";
    case 'L': return "`eh vector constructor iterator'";
    case 'M': return "`eh vector destructor iterator'";
    case 'N': return "`eh vector vbase constructor iterator'";
    case 'O': return "`copy constructor closure'";
    case 'S': return "`local vftable'";
    case 'T': return "`local vftable constructor closure'";
    default: return nullptr;
    }
}

bool isDigit(int c) { return c >= '0' && c <= '9'; }

} // namespace

void NameUndecorator::reset(std::string_view decorated) {
    input_.assign(decorated);
    position_ = 0;
    failed_ = false;
    templateDepth_ = 0;
    scopeEnded_ = false;
    depth_ = 0;
    copiedBytes_ = 0;
    if (frames_.empty()) frames_.emplace_back();
    frame_ = 0;
    frames_[0].nameCount = frames_[0].typeCount = 0;
    scratchSize_ = 0;
}

std::optional<UndecoratedName> NameUndecorator::undecorateName(std::string_view decorated) {
    // One parser per thread, whose buffers serve name after name.
    thread_local NameUndecorator parser{std::string_view()};
    parser.reset(decorated);
    auto result = parser.undecorate();
    if (parser.failed()) return std::nullopt;
    return result;
}

const std::string* NameUndecorator::backReference(bool types, int index) {
    const BackReferences& references = backReferences();
    const std::size_t count = types ? references.typeCount : references.nameCount;
    if (index < 0 || static_cast<size_t>(index) >= count) {
        fail();
        return nullptr;
    }
    const std::string& text = (types ? references.types : references.names)[static_cast<size_t>(index)];
    copiedBytes_ += static_cast<int64_t>(text.size());
    if (copiedBytes_ > maximumCopiedBytes) {
        fail();
        return nullptr;
    }
    return &text;
}

std::optional<UndecoratedName> NameUndecorator::undecorate() {
    if (!consumeByte('?')) return std::nullopt;
    if (peek() == '?' && peek(1) == '@') return std::nullopt;
    return parseSymbol();
}

std::optional<std::string> NameUndecorator::stripPublicDecoration(std::string_view name) {
    if (name.starts_with("?")) return std::nullopt;
    if (name.starts_with("__imp__")) {
        if (auto inner = stripPublicDecoration(name.substr(6))) return "__imp_" + *inner;
    }
    if (name.starts_with("__imp_")) return std::nullopt;
    // The compiler's constant pool names each constant by its bits ("__real@40000000",
    // "__xmm@000000060000000500000004" ...): the whole name is its identity.
    for (const std::string_view pool : {"__real@", "__xmm@", "__ymm@", "__zmm@"})
        if (name.starts_with(pool)) return std::nullopt;
    // A byte count of stdcall, fastcall or vectorcall: decimal without leading zeros, a
    // multiple of the 4-byte stack slot.
    auto isByteCount = [](std::string_view text) {
        if (text.empty() || text.size() > 9 || (text.size() > 1 && text[0] == '0')) return false;
        if (!std::all_of(text.begin(), text.end(), [](char c) { return isDigit(c); })) return false;
        std::uint32_t value = 0;
        for (char c : text) value = value * 10 + static_cast<std::uint32_t>(c - '0');
        return value % 4 == 0;
    };
    // vectorcall decorates C names as name@@digits and adds no prefix, so a
    // leading underscore belongs to the name.
    if (const size_t at = name.rfind("@@"); at != std::string_view::npos && at > 0 && isByteCount(name.substr(at + 2)))
        return std::string(name.substr(0, at));
    bool removed = false;
    std::string_view rest = name;
    if (rest.starts_with("@") || rest.starts_with("_")) {
        rest.remove_prefix(1);
        removed = true;
    }
    const size_t at = rest.rfind('@');
    if (at != std::string_view::npos && at > 0 && at + 1 < rest.size()) {
        const auto suffix = rest.substr(at + 1);
        if (isByteCount(suffix)) {
            rest = rest.substr(0, at);
            removed = true;
        }
    }
    if (!removed || rest.empty()) return std::nullopt;
    return std::string(rest);
}

void NameUndecorator::memorizeName(std::string_view name) {
    BackReferences& references = backReferences();
    if (references.nameCount >= BackReferences::capacity) return;
    if (references.nameCount == 0) {
        references.names[references.nameCount++].assign(name);
        return;
    }
    const auto end = references.names.begin() + static_cast<std::ptrdiff_t>(references.nameCount);
    if (std::find(references.names.begin(), end, name) != end) return;
    references.names[references.nameCount++].assign(name);
}

bool NameUndecorator::readSimpleName(std::string& out) {
    // One pass finds the end and whether the name is ASCII, which needs no repair.
    const std::size_t start = static_cast<size_t>(position_);
    std::size_t at = start;
    unsigned char high = 0;
    for (; at < input_.size() && input_[at] != '@'; ++at) high |= static_cast<unsigned char>(input_[at]);
    if (at == input_.size()) {
        fail();
        return false;
    }
    const std::string_view bytes = std::string_view(input_).substr(start, at - start);
    if (high < 0x80) out.assign(bytes);
    else out = sanitizedUTF8(bytes);
    position_ = static_cast<int64_t>(at) + 1;
    return true;
}

std::optional<std::string> NameUndecorator::parseSimpleName(bool memorize) {
    std::string name;
    if (!readSimpleName(name)) return std::nullopt;
    if (memorize) memorizeName(name);
    return name;
}

std::optional<int64_t> NameUndecorator::parseNumber() {
    const bool negative = consumeByte('?');
    int64_t value = 0;
    const int c = peek();
    if (isDigit(c)) {
        value = c - '0' + 1;
        ++position_;
    } else {
        // Template arguments of 64-bit types use the whole signed range.
        while (peek() >= 'A' && peek() <= 'P') {
            if (value > (std::numeric_limits<int64_t>::max() - 15) / 16) {
                fail();
                return std::nullopt;
            }
            value = value * 16 + (peek() - 'A');
            ++position_;
        }
        if (!consumeByte('@')) {
            fail();
            return std::nullopt;
        }
    }
    return negative ? -value : value;
}

std::optional<NameUndecorator::Scope> NameUndecorator::parseScope() {
    scopeEnded_ = false;
    // The fragments come innermost first; they wait on the scratch stack,
    // above those of the lists being read around this one.
    const std::size_t base = scratchSize_;
    const auto drop = [&] { scratchSize_ = base; };
    bool ended = false;
    while (!atEnd() && peek() != '@') {
        if (scratchSize_ == scratch_.size()) scratch_.emplace_back();
        // A simple name goes straight into its slot, whose buffer serves name after name.
        if (const int c = peek(); c != '?' && !isDigit(c)) {
            std::string& slot = scratch_[scratchSize_];
            if (!readSimpleName(slot)) {
                drop();
                return std::nullopt;
            }
            ++scratchSize_;
            memorizeName(slot);
            continue;
        }
        auto fragment = parseNameFragment();
        if (!fragment || failed_) {
            fail();
            drop();
            return std::nullopt;
        }
        scratch_[scratchSize_++] = std::move(*fragment);
        if (scopeEnded_) {
            scopeEnded_ = false;
            ended = true;
            break;
        }
    }
    if (!ended && !consumeByte('@')) {
        fail();
        drop();
        return std::nullopt;
    }
    Scope scope;
    if (scratchSize_ == base) return scope;
    if (scratchSize_ == base + 1) {
        scope.joined = std::move(scratch_[base]);
        scope.hasNames = true;
        drop();
        return scope;
    }
    std::size_t length = 0;
    for (std::size_t i = base; i < scratchSize_; ++i) length += scratch_[i].size() + 2;
    scope.joined.reserve(length);
    for (std::size_t i = scratchSize_; i > base; --i) {
        if (i < scratchSize_) scope.joined += "::";
        if (i == base + 1) scope.innermostStart = scope.joined.size();
        scope.joined += scratch_[i - 1];
    }
    scope.hasNames = scratchSize_ > base;
    drop();
    return scope;
}

std::optional<std::string> NameUndecorator::parseNameFragment() {
    DepthGuard guard(*this);
    if (!guard.ok()) return std::nullopt;
    const int c = peek();
    if (isDigit(c)) {
        ++position_;
        if (const std::string* text = backReference(false, c - '0')) return *text;
        return std::nullopt;
    }
    if (c == '?' && peek(1) == '$') {
        position_ += 2;
        return parseTemplateName(true);
    }
    if (c == '?' && peek(1) == 'A') {
        position_ += 2;
        const size_t at = input_.find('@', static_cast<size_t>(position_));
        if (at == std::string::npos) {
            fail();
            position_ = static_cast<int64_t>(input_.size());
        } else {
            position_ = static_cast<int64_t>(at) + 1;
        }
        return std::string("`anonymous namespace'");
    }
    if (c == '?' && isDigit(peek(1))) return parseLocalScope();
    if (c != '?' && c >= 0) return parseSimpleName(true);
    fail();
    return std::nullopt;
}

std::optional<std::string> NameUndecorator::parseLocalScope() {
    if (!consumeByte('?')) {
        fail();
        return std::nullopt;
    }
    auto number = parseNumber();
    if (!number || !consumeByte('?') || !consumeByte('?')) {
        fail();
        return std::nullopt;
    }
    const int64_t savedDepth = templateDepth_;
    templateDepth_ = 0;
    auto nested = parseSymbol();
    templateDepth_ = savedDepth;
    if (!nested || !consumeByte('@')) {
        fail();
        return std::nullopt;
    }
    scopeEnded_ = true;
    // The whole declaration: overloads of the enclosing function differ only there.
    const std::string digits = std::to_string(*number);
    std::string text;
    text.reserve(nested->declaration.size() + digits.size() + 6);
    text += '`';
    text += nested->declaration;
    text += "'::`";
    text += digits;
    text += '\'';
    return text;
}

std::optional<std::string> NameUndecorator::parseTemplateName(bool memorize) {
    DepthGuard guard(*this);
    if (!guard.ok()) return std::nullopt;
    // The argument list counts its back references afresh, in a frame of its own.
    if (++frame_ == frames_.size()) frames_.emplace_back();
    frames_[frame_].nameCount = frames_[frame_].typeCount = 0;
    auto restore = [&] { --frame_; };

    std::string name;
    if (consumeByte('?')) {
        auto special = parseSpecialName();
        if (special && special->kind == UnqualifiedNameKind::operatorName) {
            name = special->text;
        } else if (special && special->kind == UnqualifiedNameKind::constructor) {
            name = "\x01";
        } else if (special && special->kind == UnqualifiedNameKind::destructor) {
            name = "~\x01";
        } else {
            fail();
            restore();
            return std::nullopt;
        }
    } else {
        auto simple = parseSimpleName(true);
        if (!simple) {
            restore();
            return std::nullopt;
        }
        name = std::move(*simple);
    }

    ++templateDepth_;
    std::string text = std::move(name);
    text += '<';
    const std::size_t open = text.size();
    while (!atEnd() && peek() != '@' && !failed_) {
        auto argument = parseTemplateArgument();
        if (!argument) {
            fail();
            break;
        }
        if (argument->empty()) continue;
        if (text.size() > open) text += ',';
        text += *argument;
    }
    --templateDepth_;
    if (failed_ || !consumeByte('@')) {
        fail();
        restore();
        return std::nullopt;
    }
    if (text.ends_with(">")) text += ' ';
    text += '>';
    restore();
    if (memorize) memorizeName(text);
    return text;
}

std::optional<std::string> NameUndecorator::parseTemplateArgument() {
    // Most arguments are types.
    if (peek() != '$') return parseType();
    if (consume("$$V") || consume("$$Z")) return std::string();
    if (consume("$$Y")) {
        auto scope = parseScope();
        if (!scope) return std::nullopt;
        return std::move(scope->joined);
    }
    if (consume("$$T")) return std::string("std::nullptr_t");
    if (consume("$D")) {
        auto n = parseNumber();
        if (!n) return std::nullopt;
        return "`template-parameter-" + std::to_string(*n) + "'";
    }
    if (consume("$0")) {
        auto n = parseNumber();
        if (!n) return std::nullopt;
        return std::to_string(*n);
    }
    if (consume("$1")) {
        if (!consumeByte('?')) {
            fail();
            return std::nullopt;
        }
        auto nested = parseSymbol();
        if (!nested) return std::nullopt;
        return "&" + nested->name;
    }
    if (consume("$S")) return std::string();
    // "$$C" (a qualified type) and every other code are read as a type.
    return parseType();
}

std::string NameUndecorator::applyQualifiers(const std::string& type, bool isConst, bool isVolatile) const {
    if (templateDepth_ <= 0) {
        return std::string(isConst ? "const " : "") + (isVolatile ? "volatile " : "") + type;
    }
    std::string text = type;
    if (isConst) text += " const";
    if (isVolatile) text += " volatile";
    if (isConst || isVolatile) text += ' ';
    return text;
}

std::optional<NameUndecorator::SpecialName> NameUndecorator::parseSpecialName() {
    if (atEnd()) {
        fail();
        return std::nullopt;
    }
    const char c = static_cast<char>(peek());
    ++position_;
    if (c == '0') return SpecialName{{}, UnqualifiedNameKind::constructor};
    if (c == '1') return SpecialName{{}, UnqualifiedNameKind::destructor};
    if (c == 'B') return SpecialName{{}, UnqualifiedNameKind::conversion};
    if (c == '_') {
        if (atEnd()) {
            fail();
            return std::nullopt;
        }
        const char c2 = static_cast<char>(peek());
        ++position_;
        if (c2 == 'C') {
            position_ = static_cast<int64_t>(input_.size());
            return SpecialName{std::string(stringLiteralName), UnqualifiedNameKind::wholeSymbol};
        }
        if (c2 == 'R') return parseRTTIName();
        if (c2 == '_') {
            if (atEnd()) {
                fail();
                return std::nullopt;
            }
            const char c3 = static_cast<char>(peek());
            ++position_;
            switch (c3) {
            case 'E': return SpecialName{"dynamic initializer", UnqualifiedNameKind::wrapped};
            case 'F': return SpecialName{"dynamic atexit destructor", UnqualifiedNameKind::wrapped};
            case 'L': return SpecialName{"operator co_await", UnqualifiedNameKind::operatorName};
            case 'M': return SpecialName{"operator<=>", UnqualifiedNameKind::operatorName};
            default: fail(); return std::nullopt;
            }
        }
        if (const char* text = underscoreOperatorText(c2)) return SpecialName{text, UnqualifiedNameKind::operatorName};
        if (const char* text = specialNameText(c2)) return SpecialName{text, UnqualifiedNameKind::scopedSpecial};
        fail();
        return std::nullopt;
    }
    if (const char* text = operatorNameText(c)) return SpecialName{text, UnqualifiedNameKind::operatorName};
    fail();
    return std::nullopt;
}

std::optional<NameUndecorator::SpecialName> NameUndecorator::parseRTTIName() {
    if (atEnd()) {
        fail();
        return std::nullopt;
    }
    const char d = static_cast<char>(peek());
    ++position_;
    switch (d) {
    case '0': {
        if (consumeByte('?')) skipQualifierLetter();
        auto type = parseType();
        if (!type) return std::nullopt;
        position_ = static_cast<int64_t>(input_.size());
        return SpecialName{*type + " `RTTI Type Descriptor'", UnqualifiedNameKind::wholeSymbol};
    }
    case '1': {
        std::vector<std::string> numbers;
        for (int i = 0; i < 4; ++i) {
            auto n = parseNumber();
            if (!n) return std::nullopt;
            numbers.push_back(std::to_string(*n));
        }
        return SpecialName{"`RTTI Base Class Descriptor at (" + joinedTexts(numbers, ",") + ")'",
                           UnqualifiedNameKind::scopedSpecial};
    }
    case '2': return SpecialName{"`RTTI Base Class Array'", UnqualifiedNameKind::scopedSpecial};
    case '3': return SpecialName{"`RTTI Class Hierarchy Descriptor'", UnqualifiedNameKind::scopedSpecial};
    case '4': return SpecialName{"`RTTI Complete Object Locator'", UnqualifiedNameKind::scopedSpecial};
    default: fail(); return std::nullopt;
    }
}

std::optional<NameUndecorator::SpecialName> NameUndecorator::parseUnqualifiedName() {
    if (peek() == '?' && peek(1) == '$') {
        position_ += 2;
        // The symbol's own template name is not memorized: back references
        // after it count from its scope.
        auto text = parseTemplateName(false);
        if (!text) return std::nullopt;
        return SpecialName{std::move(*text), UnqualifiedNameKind::plain};
    }
    if (consumeByte('?')) return parseSpecialName();
    if (atEnd()) {
        fail();
        return std::nullopt;
    }
    // A nested symbol (of a local scope) may begin with a name it repeats.
    if (isDigit(peek())) {
        const int index = peek() - '0';
        ++position_;
        const std::string* repeated = backReference(false, index);
        if (!repeated) return std::nullopt;
        return SpecialName{*repeated, UnqualifiedNameKind::plain};
    }
    auto simple = parseSimpleName(true);
    if (!simple) return std::nullopt;
    return SpecialName{std::move(*simple), UnqualifiedNameKind::plain};
}

std::optional<UndecoratedName> NameUndecorator::parseSymbol() {
    DepthGuard guard(*this);
    if (!guard.ok()) return std::nullopt;
    auto first = parseUnqualifiedName();
    if (!first) return std::nullopt;

    switch (first->kind) {
    case UnqualifiedNameKind::scopedSpecial: {
        auto scope = parseScope();
        if (!scope) return std::nullopt;
        std::string name;
        if (scope->empty()) {
            name = std::move(first->text);
        } else {
            name = std::move(scope->joined);
            name += "::";
            name += first->text;
        }
        // Deleting destructors, closures and vcall thunks are functions.
        const int category = peek();
        if ((category >= 'A' && category <= 'Z') || category == '$') {
            return parseFunctionSymbol(static_cast<char>(category), std::move(name), false);
        }
        // A table of a class with several bases names the base it serves.
        if ((category == '6' || category == '7') && isQualifierLetter(peek(1)) && peek(2) != '@' && peek(2) >= 0) {
            position_ += 2;
            auto base = parseScope();
            if (!base) return std::nullopt;
            consumeByte('@');
            name += "{for `" + base->joined + "'}";
            return UndecoratedName{name, name};
        }
        const size_t at = input_.find('@', static_cast<size_t>(std::min<int64_t>(position_, input_.size())));
        position_ = at == std::string::npos ? static_cast<int64_t>(input_.size()) : static_cast<int64_t>(at) + 1;
        return UndecoratedName{name, name};
    }
    case UnqualifiedNameKind::wrapped: {
        auto scope = parseScope();
        if (!scope) return std::nullopt;
        std::string name = "`" + first->text + " for '" + scope->joined + "''";
        if (peek() >= 'A' && peek() <= 'Z') return parseFunctionSymbol(static_cast<char>(peek()), std::move(name), false);
        return UndecoratedName{name, name};
    }
    case UnqualifiedNameKind::wholeSymbol:
        return UndecoratedName{first->text, first->text};
    default:
        break;
    }

    auto scope = parseScope();
    if (!scope) return std::nullopt;
    std::string last;
    bool isConversion = false;
    switch (first->kind) {
    case UnqualifiedNameKind::plain: {
        if (first->text.find('\x01') == std::string::npos) {
            last = std::move(first->text);
            break;
        }
        const std::string_view innermost = scope->empty() ? std::string_view() : scope->innermost();
        for (char ch : first->text) {
            if (ch == '\x01') last += innermost;
            else last += ch;
        }
        break;
    }
    case UnqualifiedNameKind::operatorName:
        last = first->text;
        break;
    case UnqualifiedNameKind::constructor:
    case UnqualifiedNameKind::destructor:
        if (scope->empty()) {
            fail();
            return std::nullopt;
        }
        last = first->kind == UnqualifiedNameKind::destructor ? "~" : "";
        last += scope->innermost();
        break;
    default:
        isConversion = true;
        break;
    }
    std::string name = std::move(scope->joined);
    if (scope->hasNames) name += "::";
    name += last;

    const int c = peek();
    if (c < 0) return UndecoratedName{name, name};
    if (c >= '0' && c <= '4') {
        ++position_;
        // Pointers and references carry their own qualifiers; the letter
        // after their type repeats the target's, which the type shows.
        const int code = peek();
        const bool isPointer = (code >= 'P' && code <= 'S') || code == 'A' || code == 'B' ||
                               (code == '$' && peek(1) == '$' && (peek(2) == 'Q' || peek(2) == 'R'));
        auto type = parseType();
        if (!type) return std::nullopt;
        while (peek() == 'E' || peek() == 'F' || peek() == 'I') ++position_;
        // The variable's own qualifiers follow its type: int const x.
        const auto storage = parseQualifierSuffix();
        const std::string_view qualifiers = isPointer || !storage ? std::string_view() : std::string_view(*storage);
        std::string declaration;
        declaration.reserve((c <= '2' ? 7 : 0) + type->size() + qualifiers.size() + 1 + name.size());
        if (c <= '2') declaration += "static ";
        declaration += *type;
        declaration += qualifiers;
        declaration += ' ';
        declaration += name;
        return UndecoratedName{std::move(name), std::move(declaration)};
    }
    if (c == '8' || c == '9') {
        ++position_;
        if (peek() == '@' && isDigit(peek(1))) {
            int64_t at = position_ + 1;
            while (at < static_cast<int64_t>(input_.size()) && isDigit(static_cast<unsigned char>(input_[at]))) ++at;
            if (at < static_cast<int64_t>(input_.size()) && input_[at] == '@') position_ = at;
        }
        return UndecoratedName{name, name};
    }
    if ((c >= 'A' && c <= 'Z') || c == '$') return parseFunctionSymbol(static_cast<char>(c), std::move(name), isConversion);
    return UndecoratedName{name, name};
}

} // namespace kx
