// Type codes and function signatures of decorated names.
#include "debuginfo/NameUndecorator.h"

#include "debuginfo/TextJoin.h"

namespace kx {

namespace {

// Reads one-letter type codes. An empty result means "not a primitive", and parseType then goes on
// to its own switch, so a letter added here would take precedence over a case there.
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

// Takes the letter after "_", where the same letter has another meaning: "J" is long but "_J" is
// __int64. The -1 that peek gives at the end of the input lands in the default case, so a lone "_"
// ends as a failed parse.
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

// Blank or empty text gives an empty string. The result is a copy, which parsePointerTarget relies
// on when it overwrites the text that s views.
std::string trimmed(std::string_view s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t");
    return std::string(s.substr(first, last - first + 1));
}

// Where the parenthesized declarator of a pointer to a function or an array
// closes ("int (*)(int)", "int (&)[3]"); nothing for other types.
// Template arguments are skipped: Foo<int (*)[3]>* is no such pointer.
std::optional<size_t> declaratorGroupEnd(std::string_view type) {
    // Most types have no parenthesis, so this skips the scan for them.
    if (type.find(')') == std::string::npos) return std::nullopt;
    int angles = 0;
    bool opened = false;
    // Stops one short of the end because each step looks at type[i + 1]; a closing parenthesis at
    // the very end therefore never counts as a group.
    for (size_t i = 0; i + 1 < type.size(); ++i) {
        const char c = type[i];
        if (c == '<') ++angles;
        else if (c == '>') --angles;
        if (angles != 0) continue;
        if (c == '(') opened = true;
        // The result is the index of the closing parenthesis, so text inserted there lands inside
        // the group. In "int (*)(int)" it is 6, and inserting "*" gives "int (**)(int)".
        if (c == ')' && opened && (type[i + 1] == '(' || type[i + 1] == '[')) return i;
    }
    return std::nullopt;
}

// The category decides which fields follow in the input (this-adjustment, this-qualifiers) and
// which prefix the declaration gets.
enum class FunctionCategory { global, member, staticMember, virtualMember, thunk };

// Letters with the same meaning for the output share a category. The "$" thunks don't come through
// here, as parseFunctionSymbol handles them first; for an unknown letter the empty result makes
// that caller fail the parse.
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
    const auto cv = parseQualifierSuffix();
    ThisQualifiers qualifiers{std::string(cv.value_or(std::string_view())), cv.has_value()};
    qualifiers.suffix += referenceQualifier;
    return qualifiers;
}

// "A" gives an empty text that is still present, which is how callers tell "no qualifiers" from
// "no qualifier letter".
std::optional<std::string_view> NameUndecorator::parseQualifierSuffix() {
    const int q = peek();
    if (!isQualifierLetter(q)) return std::nullopt;
    ++position_;
    switch (q) {
    case 'B': return " const";
    case 'C': return " volatile";
    case 'D': return " const volatile";
    default: return std::string_view();
    }
}

void NameUndecorator::skipQualifierLetter() {
    if (isQualifierLetter(peek())) ++position_;
}

// Dispatches on the first byte and appends the text of exactly one type. Inside template arguments
// (templateDepth_ > 0) the same code is written in another style: keywords such as "enum" appear,
// and qualifiers follow the type instead of leading it.
bool NameUndecorator::parseType(std::string& out) {
    DepthGuard guard(*this);
    // Also false when the parse had failed earlier, so the recursion unwinds without reading
    // further.
    if (!guard.ok()) return false;
    const int c = peek();
    if (c < 0) {
        fail();
        return false;
    }
    // These take a single byte, which matters to parseParameterList: it doesn't memorize one-byte
    // types.
    if (const std::string_view text = primitiveTypeText(c); !text.empty()) {
        ++position_;
        out += text;
        return true;
    }
    switch (c) {
    case '_': {
        const std::string_view text = extendedTypeText(peek(1));
        if (text.empty()) {
            fail();
            return false;
        }
        position_ += 2;
        out += text;
        return true;
    }
    case 'U':
    case 'T':
    case 'V':
        ++position_;
        // "U" and "V" get no keyword in either style; a union gets one only inside template
        // arguments.
        if (c == 'T' && templateDepth_ > 0) out += "union ";
        return parseScope(out);
    case 'W': {
        ++position_;
        const int u = peek();
        // The digit must be there but leaves no text: "W4Color@@" reads as "Color", or as "enum
        // Color" inside template arguments.
        if (u < '0' || u > '7') {
            fail();
            return false;
        }
        ++position_;
        if (templateDepth_ > 0) out += "enum ";
        return parseScope(out);
    }
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
        ++position_;
        // Q, R and S qualify the pointer itself, not what it points to; the target's qualifiers
        // come from a later letter that parsePointerTarget reads.
        return parsePointerTarget(out, c == 'Q' || c == 'S', c == 'R' || c == 'S', "*");
    case 'A':
    case 'B':
        ++position_;
        return parsePointerTarget(out, false, c == 'B', "&");
    case '$':
        // consume leaves the position alone on a mismatch, so these prefixes can be tried one
        // after another.
        if (consume("$$Q")) return parsePointerTarget(out, false, false, "&&");
        if (consume("$$R")) return parsePointerTarget(out, false, true, "&&");
        if (consume("$$T")) {
            out += "std::nullptr_t";
            return true;
        }
        if (consume("$$B")) return parseArray(out);
        if (consume("$$A6")) return parseFunctionType(out);
        if (consume("$$C")) {
            const int q = peek();
            if (!isQualifierLetter(q)) {
                fail();
                return false;
            }
            ++position_;
            // Qualifiers on a type that is not behind a pointer. "$$CBH" becomes "const int" in a
            // signature and "int const " in template arguments, where the trailing space is part
            // of the text.
            const bool isConst = q == 'B' || q == 'D';
            const bool isVolatile = q == 'C' || q == 'D';
            if (templateDepth_ <= 0) {
                if (isConst) out += "const ";
                if (isVolatile) out += "volatile ";
                return parseType(out);
            }
            if (!parseType(out)) return false;
            if (isConst) out += " const";
            if (isVolatile) out += " volatile";
            if (isConst || isVolatile) out += ' ';
            return true;
        }
        fail();
        return false;
    case '?':
        ++position_;
        // Qualifiers after "?" are dropped, so "?BH" is just "int". Return types keep their const
        // because their callers consume the "?" themselves and use parseReturnQualifier.
        skipQualifierLetter();
        return parseType(out);
    case 'Y':
        return parseArray(out);
    default:
        fail();
        return false;
    }
}

// Called with the pointer or reference letter already consumed. It appends the target to out and
// then works the sigil into that text, whose place depends on the target: inside a declarator
// group, in new parentheses before array dimensions, or simply at the end.
bool NameUndecorator::parsePointerTarget(std::string& out, bool pointerConst, bool pointerVolatile,
                                         std::string_view sigilIn) {
    DepthGuard guard(*this);
    if (!guard.ok()) return false;
    consumeByte('E');
    consumeByte('I');
    const bool unaligned = consumeByte('F');
    const std::string_view suffix = pointerConst ? (pointerVolatile ? " const volatile" : " const")
                                                 : (pointerVolatile ? " volatile" : "");

    if (consumeByte('6')) return parseFunctionPointer(out, sigilIn, suffix);
    if (consumeByte('8')) {
        std::string className;
        if (!parseScope(className)) return false;
        // The this-qualifiers come before the signature in the input but after the parameters in
        // the text, so they are held until the rest is written: "P8Foo@@BEXXZ" becomes "void
        // (Foo::*)() const".
        const auto thisQualifiers = parseThisQualifiers();
        if (!parseMemberFunctionPointer(out, className, suffix)) return false;
        out += thisQualifiers.suffix;
        return true;
    }

    const int q = peek();
    // The sigil of a member data pointer, "Class::*".
    std::string memberSigil;
    // Q to T carry the same qualifiers as A to D, but announce a member pointer whose class name
    // comes next: "PQFoo@@H" becomes "int Foo::*".
    if (q >= 'Q' && q <= 'T') {
        ++position_;
        if (!parseScope(memberSigil)) return false;
        memberSigil += "::*";
    } else if (isQualifierLetter(q)) {
        ++position_;
    } else {
        fail();
        return false;
    }
    const bool isMember = !memberSigil.empty();
    bool targetVolatile = q == 'C' || q == 'D' || q == 'S' || q == 'T';
    bool targetConst = q == 'B' || q == 'D' || q == 'R' || q == 'T';
    // The target's text is appended to out and completed in place: nested pointers are
    // not copied at every level.
    const std::size_t start = out.size();
    // The qualifiers of a target that is itself a pointer belong to that pointer ("PCRAH" is
    // int* volatile*, "PBPAD" char* const*), joined with its own letter's.
    if (const int t = peek(); t >= 'P' && t <= 'S') {
        ++position_;
        if (!parsePointerTarget(out, targetConst || t == 'Q' || t == 'S', targetVolatile || t == 'R' || t == 'S', "*"))
            return false;
        // The inner call has already written them. Left set, they would be applied a second time
        // in front of the whole type.
        targetConst = targetVolatile = false;
    } else if (!parseType(out)) {
        return false;
    }
    // A view into out, valid only until out changes. The branches below take what they need from
    // it before they edit out.
    const std::string_view target = std::string_view(out).substr(start);
    targetConst = targetConst && !target.ends_with(" const");
    targetVolatile = targetVolatile && !target.ends_with(" volatile");
    const std::string_view sigil = isMember ? std::string_view(memberSigil) : sigilIn;

    // A pointer to a pointer to a function or an array goes inside the
    // declarator group: int (**)(int), int (**)[3].
    if (const auto group = declaratorGroupEnd(target)) {
        // Looks at the text just before the closing parenthesis, where a qualifier of the inner
        // pointer would stand, so that const isn't written twice.
        const bool constAlready = target.substr(0, *group).ends_with(" const");
        std::string inner = std::string(targetConst && !constAlready ? " const" : "") +
                            (targetVolatile ? " volatile" : "");
        if (templateDepth_ > 0 && !inner.empty()) inner += ' ';
        inner += sigil;
        inner += suffix;
        out.insert(start + *group, inner);
        return true;
    }
    const auto bracket = target.find('[');
    // Reached when the target is an array: "int[3]" has to become "int (*)[3]", since "int[3]*"
    // would not be a declarator.
    if (bracket != std::string_view::npos && target.ends_with("]")) {
        // Both parts are copies because out is cut back to start below, which discards the bytes
        // they came from. Trimming removes the space that parseArray puts before the dimensions
        // inside template arguments.
        const std::string element = trimmed(target.substr(0, bracket));
        const std::string dimensions(target.substr(bracket));
        // The qualifiers of an array are its elements'; a pointer element already carries its own.
        targetConst = targetConst && !element.ends_with(" const");
        targetVolatile = targetVolatile && !element.ends_with(" volatile");
        out.resize(start);
        if (templateDepth_ <= 0) {
            if (targetConst) out += "const ";
            if (targetVolatile) out += "volatile ";
            out += element;
        } else {
            out += element;
            if (targetConst) out += " const";
            if (targetVolatile) out += " volatile";
        }
        out += " (";
        out += sigil;
        out += suffix;
        out += ')';
        out += dimensions;
        return true;
    }
    if (templateDepth_ <= 0) {
        // "PBD" is "const char*" here and "char const *" in the template style below. The
        // insertion is at start, not at 0, because out may already hold earlier parameters or a
        // return type.
        if (targetConst || targetVolatile)
            out.insert(start, std::string_view(targetConst && targetVolatile ? "const volatile "
                                               : targetConst                 ? "const "
                                                                             : "volatile "));
        if (isMember) out += ' ';
    } else {
        if (targetConst) out += " const";
        if (targetVolatile) out += " volatile";
        if (unaligned) out += " __unaligned";
        out += ' ';
    }
    out += sigil;
    out += suffix;
    return true;
}

// Expects the "Y" still unread, both when parseType sees it directly and after "$$B".
bool NameUndecorator::parseArray(std::string& out) {
    DepthGuard guard(*this);
    if (!guard.ok()) return false;
    if (!consumeByte('Y')) {
        fail();
        return false;
    }
    auto count = parseNumber();
    if (!count) return false;
    // Bounds the loop below; a count outside 1 to 7 fails the parse.
    if (*count < 1 || *count > 7) {
        fail();
        return false;
    }
    // The dimensions come before the element and are written after it.
    std::string dimensions;
    for (int64_t i = 0; i < *count; ++i) {
        auto n = parseNumber();
        if (!n) return false;
        dimensions += '[';
        dimensions += std::to_string(*n);
        dimensions += ']';
    }
    if (!parseType(out)) return false;
    // The template style is "int [3]", the signature style "int[3]".
    if (templateDepth_ > 0) out += ' ';
    out += dimensions;
    return true;
}

// A convention without a display text (__cdecl, __thiscall) is left out of signatures, while its
// name is still spelled in template arguments. Each accepted letter takes one byte; an unknown one
// fails the parse.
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

// Only const survives: "A" and "C" are consumed without text, so a volatile return type reads as
// unqualified. Without a qualifier letter nothing is consumed.
std::string_view NameUndecorator::parseReturnQualifier() {
    const int q = peek();
    if (!isQualifierLetter(q)) return {};
    ++position_;
    return (q == 'B' || q == 'D') ? "const " : "";
}

// The styles differ in spacing too: "int (__cdecl*)(int)" in template arguments, "int (__stdcall
// *)(int)" in signatures.
void NameUndecorator::appendCallingConvention(std::string& out, const CallingConvention& cc) const {
    if (templateDepth_ > 0) {
        out += cc.name;
    } else if (cc.display) {
        out += *cc.display;
        out += ' ';
    }
}

// The convention precedes the return type in the input but follows it in the text, so it is handed
// back for the caller to place.
std::optional<NameUndecorator::CallingConvention> NameUndecorator::parseFunctionReturn(std::string& out) {
    auto cc = parseCallingConvention();
    if (!cc) return std::nullopt;
    if (consumeByte('?')) out += parseReturnQualifier();
    if (!parseType(out)) return std::nullopt;
    return cc;
}

// An unchanged length means the list was empty, which template arguments spell as "void". The
// final "Z" is optional and leaves no text.
bool NameUndecorator::parseFunctionParameters(std::string& out) {
    const std::size_t start = out.size();
    if (!parseParameterList(out)) return false;
    consumeByte('Z');
    if (templateDepth_ > 0 && out.size() == start) out += "void";
    return true;
}

// A function type with no pointer has no declarator group: "$$A6AHH@Z" becomes "int(int)", or "int
// __cdecl(int)" in template arguments.
bool NameUndecorator::parseFunctionType(std::string& out) {
    const auto cc = parseFunctionReturn(out);
    if (!cc) return false;
    if (templateDepth_ > 0) {
        out += ' ';
        out += cc->name;
    }
    out += '(';
    if (!parseFunctionParameters(out)) return false;
    out += ')';
    return true;
}

// The pointer's own qualifiers go inside the group, right after the sigil: "Q6AXXZ" becomes "void
// (* const)()". An enclosing pointer later finds this group through declaratorGroupEnd.
bool NameUndecorator::parseFunctionPointer(std::string& out, std::string_view sigil, std::string_view pointerSuffix) {
    const auto cc = parseFunctionReturn(out);
    if (!cc) return false;
    out += " (";
    appendCallingConvention(out, *cc);
    out += sigil;
    out += pointerSuffix;
    out += ")(";
    if (!parseFunctionParameters(out)) return false;
    out += ')';
    return true;
}

bool NameUndecorator::parseMemberFunctionPointer(std::string& out, std::string_view className,
                                                 std::string_view pointerSuffix) {
    const auto cc = parseFunctionReturn(out);
    if (!cc) return false;
    out += " (";
    appendCallingConvention(out, *cc);
    // Outside template arguments appendCallingConvention ends with its own space; inside them it
    // doesn't, and the class name would run into the convention.
    if (templateDepth_ > 0) out += ' ';
    out += className;
    out += "::*";
    out += pointerSuffix;
    out += ")(";
    if (!parseFunctionParameters(out)) return false;
    out += ')';
    return true;
}

// The list is either a lone "X" (no parameters, nothing appended) or types up to "@", or up to a
// "Z" that stands for "...". The end of the input also ends the list.
bool NameUndecorator::parseParameterList(std::string& out) {
    if (consumeByte('X')) return true;
    const std::string_view separator = templateDepth_ > 0 ? "," : ", ";
    bool first = true;
    while (!atEnd() && !failed_) {
        const int c = peek();
        if (c == '@') {
            ++position_;
            break;
        }
        // Written before the kind of entry is known, so "..." gets a separator as well: "HZ" gives
        // "int, ...".
        if (!first) out += separator;
        first = false;
        if (c == 'Z') {
            ++position_;
            out += "...";
            break;
        }
        if (c >= '0' && c <= '9') {
            // A digit repeats the text of an earlier type: "PBD0@" gives "const char*, const
            // char*". Repeats are not memorized again, so they take no new slot.
            ++position_;
            const auto entry = backReference(true, c - '0');
            if (!entry) return false;
            out += *entry;
            continue;
        }
        const int64_t start = position_;
        // Taken after the separator is written, so that the memorized text doesn't include it.
        const std::size_t textStart = out.size();
        if (!parseType(out)) return false;
        // Slots fill in the order in which types are completed, so the parameters of a function
        // pointer come before the pointer itself: in "P6AXPAH@Z0@" the "0" is "int*", not the
        // function pointer. Past ten types nothing more is stored, and the earlier slots keep
        // their meaning.
        if (BackReferences& references = backReferences();
            position_ - start > 1 && references.typeCount < BackReferences::capacity)
            references.types[references.typeCount++].assign(std::string_view(out).substr(textStart));
    }
    return !failed_;
}

// The fields are read strictly in input order: category, thunk offsets, this-qualifiers, calling
// convention, return type, parameters. The name must be complete before it is copied into the
// declaration, as both texts of the result carry it.
std::optional<UndecoratedName> NameUndecorator::parseFunctionSymbol(char category, std::string& name,
                                                                    bool isConversion) {
    ++position_;
    // What a thunk adds to "this" before it jumps; part of its name, so
    // that each thunk of a function reads differently.
    std::string adjustment;
    std::optional<FunctionCategory> kind;
    if (category == '$') {
        if (consumeByte('B')) return parseVcallThunk(name);
        const bool extended = consumeByte('R');
        // The digit has to be 0 to 5 but doesn't show in the result.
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
    // Global and static functions have no object, so no qualifier letters are present; reading
    // them anyway would swallow the calling convention.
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

    Buffer declarationBuffer(*this);
    std::string& declaration = declarationBuffer.text();
    if (*kind == FunctionCategory::thunk) declaration += "[thunk]: ";
    if (*kind == FunctionCategory::staticMember) declaration += "static ";
    if (*kind == FunctionCategory::virtualMember) declaration += "virtual ";
    // The return type goes straight into the declaration, but a conversion's into its name.
    std::string conversionType;
    // "@" stands where the return type would be when a function has none, as with constructors and
    // destructors; then neither text nor space is added.
    if (!consumeByte('@')) {
        std::string& text = isConversion ? conversionType : declaration;
        if (consumeByte('?')) text += parseReturnQualifier();
        // Raising the depth makes parseType use the template style, giving "operator char const
        // *". It is lowered again before the result is checked, so a failure leaves the count
        // balanced.
        if (isConversion) ++templateDepth_;
        const bool read = parseType(text);
        if (isConversion) --templateDepth_;
        if (!read) return std::nullopt;
        if (!isConversion) text += ' ';
    }

    if (isConversion) {
        // The name ends with an empty piece ("Foo::"); the return type completes it.
        std::string_view scope = name;
        // The separator is removed and added back only when a scope remains, so "Foo::" gives
        // "Foo::operator int" and an empty name gives plain "operator int".
        if (scope.ends_with("::")) scope.remove_suffix(2);
        std::string completed(scope);
        if (!completed.empty()) completed += "::";
        name = completed + "operator " + conversionType;
    }
    // Comes after the conversion step, which rebuilds name and would otherwise put the adjustment
    // in the middle. It is empty for functions that are not thunks.
    name += adjustment;

    if (cc->display) {
        declaration += *cc->display;
        declaration += ' ';
    }
    declaration += name;
    declaration += '(';
    // Uses the bare list rather than parseFunctionParameters, so an empty one stays "()" even
    // inside template arguments.
    if (!parseParameterList(declaration)) return std::nullopt;
    consumeByte('Z');
    declaration += ')';
    declaration += thisSuffix;
    return UndecoratedName{name, declaration};
}

// Reads count numbers in a row; if one is missing there is no result at all, not a shorter list.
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

// These thunks carry no return type or parameters: after "$B" come one number, the "A" and the
// calling convention. An offset of 8 appends "{8, {flat}}" to the name, and the declaration adds
// only the thunk mark and a convention that has a display text.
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
