// Type codes and function signatures of decorated names.
#include "debuginfo/NameUndecorator.h"

#include "debuginfo/TextJoin.h"

namespace kx {

namespace {

std::string_view primitiveTypeText(int c) {
    switch (c) {
    case 'X': return "void";
    case 'D': return "char";
    case 'C': return "signed char";
    case 'E': return "unsigned char";
    case 'F': return "short";
    case 'G': return "unsigned short";
    case 'H': return "int";
    case 'I': return "unsigned int";
    case 'J': return "long";
    case 'K': return "unsigned long";
    case 'M': return "float";
    case 'N': return "double";
    case 'O': return "long double";
    default: return {};
    }
}

std::string_view extendedTypeText(int c) {
    switch (c) {
    case 'N': return "bool";
    case 'J': return "__int64";
    case 'K': return "unsigned __int64";
    case 'W': return "wchar_t";
    case 'S': return "char16_t";
    case 'U': return "char32_t";
    case 'Q': return "char8_t";
    case 'L': return "__int128";
    case 'M': return "unsigned __int128";
    case 'T': return "auto";
    case 'P': return "decltype(auto)";
    default: return {};
    }
}

std::string trimmed(std::string_view s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t");
    return std::string(s.substr(first, last - first + 1));
}

// Where the parenthesized declarator of a pointer to a function or an array
// closes ("int (*)(int)", "int (&)[3]"); nothing for other types.
// Template arguments are skipped: Foo<int (*)[3]>* is no such pointer.
std::optional<size_t> declaratorGroupEnd(const std::string& type) {
    if (type.find(')') == std::string::npos) return std::nullopt;
    int angles = 0;
    bool opened = false;
    for (size_t i = 0; i + 1 < type.size(); ++i) {
        const char c = type[i];
        if (c == '<') ++angles;
        else if (c == '>') --angles;
        if (angles != 0) continue;
        if (c == '(') opened = true;
        if (c == ')' && opened && (type[i + 1] == '(' || type[i + 1] == '[')) return i;
    }
    return std::nullopt;
}

enum class FunctionCategory { global, member, staticMember, virtualMember, thunk };

std::optional<FunctionCategory> categoryOf(char c) {
    switch (c) {
    case 'Y': case 'Z': return FunctionCategory::global;
    case 'A': case 'B': case 'I': case 'J': case 'Q': case 'R': return FunctionCategory::member;
    case 'C': case 'D': case 'K': case 'L': case 'S': case 'T': return FunctionCategory::staticMember;
    case 'E': case 'F': case 'M': case 'N': case 'U': case 'V': return FunctionCategory::virtualMember;
    case 'G': case 'H': case 'O': case 'P': case 'W': case 'X': return FunctionCategory::thunk;
    default: return std::nullopt;
    }
}

} // namespace

NameUndecorator::ThisQualifiers NameUndecorator::parseThisQualifiers() {
    consumeByte('E');
    consumeByte('I');
    consumeByte('F');
    std::string_view referenceQualifier;
    if (consumeByte('G')) referenceQualifier = " &";
    else if (consumeByte('H')) referenceQualifier = " &&";
    auto cv = parseQualifierSuffix();
    ThisQualifiers qualifiers{cv ? std::move(*cv) : std::string(), cv.has_value()};
    qualifiers.suffix += referenceQualifier;
    return qualifiers;
}

std::optional<std::string> NameUndecorator::parseQualifierSuffix() {
    const int q = peek();
    if (!isQualifierLetter(q)) return std::nullopt;
    ++position_;
    switch (q) {
    case 'B': return std::string(" const");
    case 'C': return std::string(" volatile");
    case 'D': return std::string(" const volatile");
    default: return std::string();
    }
}

void NameUndecorator::skipQualifierLetter() {
    if (isQualifierLetter(peek())) ++position_;
}

std::optional<std::string> NameUndecorator::parseType() {
    DepthGuard guard(*this);
    if (!guard.ok()) return std::nullopt;
    const int c = peek();
    if (c < 0) {
        fail();
        return std::nullopt;
    }
    if (const std::string_view text = primitiveTypeText(c); !text.empty()) {
        ++position_;
        return std::string(text);
    }
    switch (c) {
    case '_': {
        const std::string_view text = extendedTypeText(peek(1));
        if (text.empty()) {
            fail();
            return std::nullopt;
        }
        position_ += 2;
        return std::string(text);
    }
    case 'U':
    case 'T':
    case 'V': {
        ++position_;
        auto scope = parseScope();
        if (!scope) return std::nullopt;
        if (c == 'T' && templateDepth_ > 0) return "union " + scope->joined;
        return std::move(scope->joined);
    }
    case 'W': {
        ++position_;
        const int u = peek();
        if (u < '0' || u > '7') {
            fail();
            return std::nullopt;
        }
        ++position_;
        auto scope = parseScope();
        if (!scope) return std::nullopt;
        if (templateDepth_ > 0) return "enum " + scope->joined;
        return std::move(scope->joined);
    }
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
        ++position_;
        return parsePointerTarget(c == 'Q' || c == 'S', c == 'R' || c == 'S', "*");
    case 'A':
    case 'B':
        ++position_;
        return parsePointerTarget(false, c == 'B', "&");
    case '$':
        if (consume("$$Q")) return parsePointerTarget(false, false, "&&");
        if (consume("$$R")) return parsePointerTarget(false, true, "&&");
        if (consume("$$T")) return std::string("std::nullptr_t");
        if (consume("$$B")) return parseArray();
        if (consume("$$A6")) return parseFunctionType();
        if (consume("$$C")) {
            const int q = peek();
            if (!isQualifierLetter(q)) {
                fail();
                return std::nullopt;
            }
            ++position_;
            auto type = parseType();
            if (!type) return std::nullopt;
            return applyQualifiers(*type, q == 'B' || q == 'D', q == 'C' || q == 'D');
        }
        fail();
        return std::nullopt;
    case '?':
        ++position_;
        skipQualifierLetter();
        return parseType();
    case 'Y':
        return parseArray();
    default:
        fail();
        return std::nullopt;
    }
}

std::optional<std::string> NameUndecorator::parsePointerTarget(bool pointerConst, bool pointerVolatile,
                                                               const std::string& sigilIn) {
    DepthGuard guard(*this);
    if (!guard.ok()) return std::nullopt;
    consumeByte('E');
    consumeByte('I');
    const bool unaligned = consumeByte('F');
    std::string suffix = std::string(pointerConst ? " const" : "") + (pointerVolatile ? " volatile" : "");

    if (consumeByte('6')) return parseFunctionPointer(sigilIn, suffix);
    if (consumeByte('8')) {
        auto scope = parseScope();
        if (!scope) return std::nullopt;
        const auto thisQualifiers = parseThisQualifiers();
        auto text = parseMemberFunctionPointer(scope->joined, suffix);
        if (!text) return std::nullopt;
        return *text + thisQualifiers.suffix;
    }

    const int q = peek();
    std::optional<std::string> memberClass;
    if (q >= 'Q' && q <= 'T') {
        ++position_;
        auto scope = parseScope();
        if (!scope) return std::nullopt;
        memberClass = std::move(scope->joined);
    } else if (isQualifierLetter(q)) {
        ++position_;
    } else {
        fail();
        return std::nullopt;
    }
    bool targetVolatile = q == 'C' || q == 'D' || q == 'S' || q == 'T';
    bool targetConst = q == 'B' || q == 'D' || q == 'R' || q == 'T';
    // The qualifiers of a target that is itself a pointer belong to that pointer ("PCRAH" is
    // int* volatile*, "PBPAD" char* const*), joined with its own letter's.
    std::optional<std::string> target;
    if (const int t = peek(); t >= 'P' && t <= 'S') {
        ++position_;
        target = parsePointerTarget(targetConst || t == 'Q' || t == 'S', targetVolatile || t == 'R' || t == 'S', "*");
        targetConst = targetVolatile = false;
    } else {
        target = parseType();
    }
    if (!target) return std::nullopt;
    targetConst = targetConst && !target->ends_with(" const");
    targetVolatile = targetVolatile && !target->ends_with(" volatile");
    const std::string sigil = memberClass ? *memberClass + "::*" : sigilIn;

    // A pointer to a pointer to a function or an array goes inside the
    // declarator group: int (**)(int), int (**)[3].
    if (const auto group = declaratorGroupEnd(*target)) {
        std::string text = *target;
        const bool constAlready = text.substr(0, *group).ends_with(" const");
        std::string inner = std::string(targetConst && !constAlready ? " const" : "") +
                            (targetVolatile ? " volatile" : "");
        if (templateDepth_ > 0 && !inner.empty()) inner += ' ';
        text.insert(*group, inner + sigil + suffix);
        return text;
    }
    const auto bracket = target->find('[');
    if (bracket != std::string::npos && target->ends_with("]")) {
        const std::string element = trimmed(std::string_view(*target).substr(0, bracket));
        const std::string dimensions = target->substr(bracket);
        // The qualifiers of an array are its elements'; a pointer element already carries its own.
        targetConst = targetConst && !element.ends_with(" const");
        targetVolatile = targetVolatile && !element.ends_with(" volatile");
        if (templateDepth_ <= 0) {
            return std::string(targetConst ? "const " : "") + (targetVolatile ? "volatile " : "") + element + " (" +
                   sigil + suffix + ")" + dimensions;
        }
        return element + (targetConst ? " const" : "") + (targetVolatile ? " volatile" : "") + " (" + sigil +
               suffix + ")" + dimensions;
    }
    // The target's text is extended in place: nested pointers are not copied at every level.
    std::string text = std::move(*target);
    if (templateDepth_ <= 0) {
        if (targetConst || targetVolatile)
            text.insert(0, std::string_view(targetConst && targetVolatile ? "const volatile "
                                            : targetConst                 ? "const "
                                                                          : "volatile "));
        if (memberClass) text += ' ';
    } else {
        if (targetConst) text += " const";
        if (targetVolatile) text += " volatile";
        if (unaligned) text += " __unaligned";
        text += ' ';
    }
    text += sigil;
    text += suffix;
    return text;
}

std::optional<std::string> NameUndecorator::parseArray() {
    DepthGuard guard(*this);
    if (!guard.ok()) return std::nullopt;
    if (!consumeByte('Y')) {
        fail();
        return std::nullopt;
    }
    auto count = parseNumber();
    if (!count) return std::nullopt;
    if (*count < 1 || *count > 7) {
        fail();
        return std::nullopt;
    }
    std::string dimensions;
    for (int64_t i = 0; i < *count; ++i) {
        auto n = parseNumber();
        if (!n) return std::nullopt;
        dimensions += "[" + std::to_string(*n) + "]";
    }
    auto element = parseType();
    if (!element) return std::nullopt;
    return *element + (templateDepth_ > 0 ? " " : "") + dimensions;
}

std::optional<NameUndecorator::CallingConvention> NameUndecorator::parseCallingConvention() {
    const int c = peek();
    if (c < 0) {
        fail();
        return std::nullopt;
    }
    ++position_;
    switch (c) {
    case 'A': case 'B': return CallingConvention{std::nullopt, "__cdecl"};
    case 'C': case 'D': return CallingConvention{"__pascal", "__pascal"};
    case 'E': case 'F': return CallingConvention{std::nullopt, "__thiscall"};
    case 'G': case 'H': return CallingConvention{"__stdcall", "__stdcall"};
    case 'I': case 'J': return CallingConvention{"__fastcall", "__fastcall"};
    case 'M': case 'N': return CallingConvention{"__clrcall", "__clrcall"};
    case 'Q': return CallingConvention{"__vectorcall", "__vectorcall"};
    default: fail(); return std::nullopt;
    }
}

std::string NameUndecorator::parseReturnQualifier() {
    const int q = peek();
    if (!isQualifierLetter(q)) return {};
    ++position_;
    return (q == 'B' || q == 'D') ? "const " : "";
}

std::string NameUndecorator::callingConventionText(const CallingConvention& cc) const {
    if (templateDepth_ > 0) return std::string(cc.name);
    if (!cc.display) return {};
    std::string text(*cc.display);
    text += ' ';
    return text;
}

std::optional<NameUndecorator::Signature> NameUndecorator::parseSignature() {
    auto cc = parseCallingConvention();
    if (!cc) return std::nullopt;
    Signature sig{*cc, {}, {}};
    if (consumeByte('?')) sig.returnText = parseReturnQualifier();
    auto returnType = parseType();
    if (!returnType) return std::nullopt;
    sig.returnText += *returnType;
    auto parameters = parseParameterList();
    if (!parameters) return std::nullopt;
    sig.parameters = *parameters;
    consumeByte('Z');
    if (templateDepth_ > 0 && sig.parameters.empty()) sig.parameters = "void";
    return sig;
}

std::optional<std::string> NameUndecorator::parseFunctionType() {
    auto sig = parseSignature();
    if (!sig) return std::nullopt;
    if (templateDepth_ <= 0) return sig->returnText + "(" + sig->parameters + ")";
    return sig->returnText + " " + std::string(sig->callingConvention.name) + "(" + sig->parameters + ")";
}

std::optional<std::string> NameUndecorator::parseFunctionPointer(const std::string& sigil,
                                                                 const std::string& pointerSuffix) {
    auto sig = parseSignature();
    if (!sig) return std::nullopt;
    return sig->returnText + " (" + callingConventionText(sig->callingConvention) + sigil + pointerSuffix + ")(" +
           sig->parameters + ")";
}

std::optional<std::string> NameUndecorator::parseMemberFunctionPointer(const std::string& className,
                                                                       const std::string& pointerSuffix) {
    auto sig = parseSignature();
    if (!sig) return std::nullopt;
    return sig->returnText + " (" + memberPointerText(sig->callingConvention, className, pointerSuffix) + ")(" +
           sig->parameters + ")";
}

std::string NameUndecorator::memberPointerText(const CallingConvention& cc, const std::string& className,
                                               const std::string& pointerSuffix) const {
    std::string text = callingConventionText(cc);
    if (templateDepth_ > 0) text += ' ';
    return text + className + "::*" + pointerSuffix;
}

std::optional<std::string> NameUndecorator::parseParameterList() {
    if (consumeByte('X')) return std::string();
    const std::string_view separator = templateDepth_ > 0 ? "," : ", ";
    std::string list;
    bool first = true;
    const auto add = [&](std::string_view entry) {
        if (!first) list += separator;
        first = false;
        list += entry;
    };
    while (!atEnd() && !failed_) {
        const int c = peek();
        if (c == 'Z') {
            ++position_;
            add("...");
            break;
        }
        if (c == '@') {
            ++position_;
            break;
        }
        if (c >= '0' && c <= '9') {
            ++position_;
            const std::string* entry = backReference(true, c - '0');
            if (!entry) return std::nullopt;
            add(*entry);
            continue;
        }
        const int64_t start = position_;
        auto type = parseType();
        if (!type) return std::nullopt;
        if (BackReferences& references = backReferences();
            position_ - start > 1 && references.typeCount < BackReferences::capacity)
            references.types[references.typeCount++].assign(*type);
        if (first) {
            list = std::move(*type);
            first = false;
        } else {
            add(*type);
        }
    }
    if (failed_) return std::nullopt;
    return list;
}

std::optional<UndecoratedName> NameUndecorator::parseFunctionSymbol(char category, std::string name,
                                                                    bool isConversion) {
    ++position_;
    // What a thunk adds to "this" before it jumps; part of its name, so
    // that each thunk of a function reads differently.
    std::string adjustment;
    std::optional<FunctionCategory> kind;
    if (category == '$') {
        if (consumeByte('B')) return parseVcallThunk(name);
        const bool extended = consumeByte('R');
        if (peek() < '0' || peek() > '5') {
            fail();
            return std::nullopt;
        }
        ++position_;
        auto offsets = parseThunkOffsets(extended ? 4 : 2);
        if (!offsets) return std::nullopt;
        adjustment = (extended ? "`vtordispex{" : "`vtordisp{") + *offsets + "}'";
        kind = FunctionCategory::thunk;
    } else {
        kind = categoryOf(category);
        if (!kind) {
            fail();
            return std::nullopt;
        }
        if (*kind == FunctionCategory::thunk) {
            auto offset = parseThunkOffsets(1);
            if (!offset) return std::nullopt;
            adjustment = "`adjustor{" + *offset + "}'";
        }
    }

    std::string thisSuffix;
    if (*kind == FunctionCategory::member || *kind == FunctionCategory::virtualMember ||
        *kind == FunctionCategory::thunk) {
        auto thisQualifiers = parseThisQualifiers();
        if (!thisQualifiers.complete) {
            fail();
            return std::nullopt;
        }
        thisSuffix = std::move(thisQualifiers.suffix);
    }

    auto cc = parseCallingConvention();
    if (!cc) return std::nullopt;

    std::optional<std::string> returnText;
    if (!consumeByte('@')) {
        std::string text;
        if (consumeByte('?')) text = parseReturnQualifier();
        if (isConversion) ++templateDepth_;
        auto type = parseType();
        if (isConversion) --templateDepth_;
        if (!type) return std::nullopt;
        if (text.empty()) {
            returnText = std::move(*type);
        } else {
            text += *type;
            returnText = std::move(text);
        }
    }

    if (isConversion) {
        // The name ends with an empty piece ("Foo::"); the return type completes it.
        std::string_view scope = name;
        if (scope.ends_with("::")) scope.remove_suffix(2);
        std::string completed(scope);
        if (!completed.empty()) completed += "::";
        name = completed + "operator " + returnText.value_or("");
    }
    name += adjustment;

    auto parameters = parseParameterList();
    if (!parameters) return std::nullopt;
    consumeByte('Z');

    std::string declaration;
    declaration.reserve(9 + name.size() + parameters->size() + thisSuffix.size() +
                        (returnText ? returnText->size() + 1 : 0) + (cc->display ? cc->display->size() + 1 : 0) + 2);
    if (*kind == FunctionCategory::thunk) declaration += "[thunk]: ";
    if (*kind == FunctionCategory::staticMember) declaration += "static ";
    if (*kind == FunctionCategory::virtualMember) declaration += "virtual ";
    if (returnText && !isConversion) {
        declaration += *returnText;
        declaration += ' ';
    }
    if (cc->display) {
        declaration += *cc->display;
        declaration += ' ';
    }
    declaration += name;
    declaration += '(';
    declaration += *parameters;
    declaration += ')';
    declaration += thisSuffix;
    return UndecoratedName{std::move(name), std::move(declaration)};
}

std::optional<std::string> NameUndecorator::parseThunkOffsets(int count) {
    std::vector<std::string> offsets;
    for (int i = 0; i < count; ++i) {
        auto n = parseNumber();
        if (!n) return std::nullopt;
        // Offsets are 32-bit: "PPPPPPPM@" is -4.
        offsets.push_back(std::to_string(static_cast<std::int32_t>(static_cast<std::uint32_t>(*n))));
    }
    return joinedTexts(offsets, ", ");
}

std::optional<UndecoratedName> NameUndecorator::parseVcallThunk(const std::string& nameIn) {
    auto offset = parseThunkOffsets(1);
    if (!offset) return std::nullopt;
    // Only the flat memory model exists.
    if (!consumeByte('A')) {
        fail();
        return std::nullopt;
    }
    auto cc = parseCallingConvention();
    if (!cc) return std::nullopt;
    const std::string name = nameIn + "{" + *offset + ", {flat}}";
    return UndecoratedName{name, "[thunk]: " + (cc->display ? std::string(*cc->display) + " " : std::string()) + name};
}

} // namespace kx
