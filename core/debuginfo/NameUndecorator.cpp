/*
 * Turns decorated names of the Microsoft C++ compiler into readable ones with a recursive descent
 * parser. A symbol is read as its own name, then its enclosing scopes, then an encoding whose
 * first character tells data from functions. Scopes, template arguments and local scopes recurse
 * into the same routines, sharing one input position and one failure flag. Names that later digits
 * may refer to are kept in frames, a fresh one for each template, and scope parts wait on a
 * scratch stack because they are written innermost first. Simple C decoration is handled apart, by
 * a function that uses no parser state.
 */
#include "debuginfo/NameUndecorator.h"

#include "debuginfo/TextJoin.h"

#include "debuginfo/Utf8Text.h"

#include <algorithm>
#include <functional>
#include <limits>

namespace kx {

namespace {

// The codes 0, 1, B and the underscore are absent because parseSpecialName takes them before
// asking here. An empty result means the code is unknown, which the caller turns into a failure.
std::string_view operatorNameText(char c) {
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
    default: return {};
    }
}

// Codes that follow one underscore. This table and specialNameText share no letter, so it does not
// matter which is asked first.
std::string_view underscoreOperatorText(char c) {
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
    default: return {};
    }
}

// These names belong to a class or function whose scope follows, so parseSymbol appends them after
// that scope. C, R and a second underscore never get here, since parseSpecialName handles them
// earlier.
std::string_view specialNameText(char c) {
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
    default: return {};
    }
}

// Takes an int so that the negative value peek gives at the end of the input can be passed and
// counts as no digit.
bool isDigit(int c) { return c >= '0' && c <= '9'; }

} // namespace

// Sets the counts back but keeps the buffers, so the next name reuses their memory. Old views stay
// in the frames, pointing at an input that may be gone, and only the zeroed counts keep them out
// of reach. Deeper frames are cleared when a template enters them.
void NameUndecorator::reset(std::string_view decorated) {
    input_ = decorated;
    position_ = 0;
    failed_ = false;
    templateDepth_ = 0;
    scopeEnded_ = false;
    depth_ = 0;
    copiedBytes_ = 0;
    if (frames_.empty()) frames_.push_back(std::make_unique<BackReferences>());
    frame_ = 0;
    frames_[0]->nameCount = frames_[0]->typeCount = 0;
    scratchSize_ = 0;
    buffersInUse_ = 0;
}

std::optional<UndecoratedName> NameUndecorator::undecorateName(std::string_view decorated) {
    // One parser per thread, whose buffers serve name after name.
    thread_local NameUndecorator parser{std::string_view()};
    // The name outlives this call, so the parser reads it where it is.
    parser.reset(decorated);
    auto result = parser.undecorate();
    // The failure flag decides even when a step went on and produced text.
    if (parser.failed()) return std::nullopt;
    return result;
}

// Looks up a remembered name or type in the current frame only. The view points into the input or
// the frame, so it must be copied out before the frame is used again.
std::optional<std::string_view> NameUndecorator::backReference(bool types, int index) {
    const BackReferences& references = backReferences();
    const std::size_t count = types ? references.typeCount : references.nameCount;
    if (index < 0 || static_cast<size_t>(index) >= count) {
        fail();
        return std::nullopt;
    }
    const std::string_view text = types ? std::string_view(references.types[static_cast<size_t>(index)])
                                        : references.names[static_cast<size_t>(index)];
    // The total of copied text is limited, not the number of references. A remembered text can
    // itself contain repeated texts, so a short input could otherwise double its output again and
    // again.
    copiedBytes_ += static_cast<int64_t>(text.size());
    if (copiedBytes_ > maximumCopiedBytes) {
        fail();
        return std::nullopt;
    }
    return text;
}

std::optional<UndecoratedName> NameUndecorator::undecorate() {
    if (!consumeByte('?')) return std::nullopt;
    if (peek() == '?' && peek(1) == '@') return std::nullopt;
    return parseSymbol();
}

std::optional<std::string> NameUndecorator::stripPublicDecoration(std::string_view name) {
    if (name.starts_with("?")) return std::nullopt;
    if (name.starts_with("__imp__")) {
        // Cutting 6 of the 7 matched characters leaves the name's own underscore: __imp__foo@8 is
        // retried as _foo@8, gives foo, and returns as __imp_foo.
        if (auto inner = stripPublicDecoration(name.substr(6))) return "__imp_" + *inner;
    }
    // Without this, the underscore rule below would turn __imp_foo into _imp_foo.
    if (name.starts_with("__imp_")) return std::nullopt;
    // The compiler's constant pool names each constant by its bits ("__real@40000000",
    // "__xmm@000000060000000500000004" ...): the whole name is its identity.
    for (const std::string_view pool : {"__real@", "__xmm@", "__ymm@", "__zmm@"})
        if (name.starts_with(pool)) return std::nullopt;
    // A byte count of stdcall, fastcall or vectorcall: decimal without leading zeros, a
    // multiple of the 4-byte stack slot.
    auto isByteCount = [](std::string_view text) {
        // Nine digits at most keep the value within 32 bits. The text 08 is refused for its
        // leading zero, while a single 0 is a valid count.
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
    // Tells a name that lost some decoration from one that had none, for which nothing is
    // returned.
    bool removed = false;
    std::string_view rest = name;
    if (rest.starts_with("@") || rest.starts_with("_")) {
        rest.remove_prefix(1);
        removed = true;
    }
    const size_t at = rest.rfind('@');
    // Needs text on both sides of the sign. For _f@8 the result is f; for _f@10 the suffix stays,
    // as 10 is not a multiple of 4, and the result is f@10.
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

// Gives a name the next number in the current frame. Digits in the input refer to these numbers,
// so the order of calls must follow the order of the names in the input. Once the frame is full,
// further names are dropped without failing.
void NameUndecorator::memorizeName(std::string_view name) {
    BackReferences& references = backReferences();
    if (references.nameCount >= BackReferences::capacity) return;
    const auto end = references.names.begin() + static_cast<std::ptrdiff_t>(references.nameCount);
    // A repeated name takes no new number: after A, B and A again, A is 0, B is 1 and the next new
    // name is 2.
    if (std::find(references.names.begin(), end, name) != end) return;
    const std::size_t slot = references.nameCount++;
    // A view of the input lasts the parse; a text built elsewhere is copied.
    const std::less<const char*> before;
    // The name lies within the input if it starts no earlier and ends no later. std::less gives a
    // usable order even for pointers into unrelated objects, which the plain operator does not
    // promise.
    if (!before(name.data(), input_.data()) && !before(input_.data() + input_.size(), name.data() + name.size())) {
        references.names[slot] = name;
    } else {
        // Such a text sits in a caller's buffer that will grow or go away. The copy must be made
        // first, because the view then refers to the copy.
        references.ownedNames[slot].assign(name);
        references.names[slot] = references.ownedNames[slot];
    }
}

// Reads up to the next '@' and steps past it, failing if there is none. The result is a view of
// either the input or owned, so owned must live as long as text is used.
bool NameUndecorator::readSimpleName(std::string_view& text, std::string& owned) {
    // One pass finds the end and whether the name is ASCII, which needs no repair
    // (names are short: a search and a separate test cost more).
    const std::size_t start = static_cast<size_t>(position_);
    std::size_t at = start;
    unsigned char high = 0;
    for (; at < input_.size() && input_[at] != '@'; ++at) high |= static_cast<unsigned char>(input_[at]);
    if (at >= input_.size()) {
        fail();
        return false;
    }
    const std::string_view bytes = input_.substr(start, at - start);
    // The bits of all bytes were combined, so the top bit is set if a single byte was outside
    // ASCII.
    if (high < 0x80) {
        text = bytes;
    } else {
        owned = sanitizedUTF8(bytes);
        text = owned;
    }
    position_ = static_cast<int64_t>(at) + 1;
    return true;
}

bool NameUndecorator::appendSimpleName(bool memorize, std::string& out) {
    std::string_view text;
    std::string owned;
    if (!readSimpleName(text, owned)) return false;
    // Repaired text lives in owned, which ends with this call; memorizeName sees that it is
    // outside the input and makes its own copy.
    if (memorize) memorizeName(text);
    out += text;
    return true;
}

// One digit stands for 1 to 10. Any other number is written in base 16 with A to P as the digits 0
// to 15 and is closed by '@'. A leading '?' negates it. So 7 reads as 8, BA@ as 16, A@ as 0 and ?0
// as -1.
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
            // Tested before the multiplication, because signed overflow is undefined. The limit
            // leaves room for 16 times the value plus the largest digit, 15.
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

// Reads the enclosing names up to the closing '@' and appends them outermost first, so b@a@@
// becomes a::b. The span tells the caller where the innermost name starts, which constructors and
// destructors repeat. On failure nothing has been appended to out.
bool NameUndecorator::parseScope(std::string& out, ScopeSpan* span) {
    scopeEnded_ = false;
    // The fragments come innermost first; they wait on the scratch stack,
    // above those of the lists being read around this one.
    const std::size_t base = scratchSize_;
    // The stack must return to its height at entry on every way out, or a list being read around
    // this one would take these fragments for its own.
    const auto drop = [&] {
        scratchSize_ = base;
        return false;
    };
    bool ended = false;
    while (!atEnd() && peek() != '@') {
        if (scratchSize_ == scratch_.size()) scratch_.push_back(std::make_unique<Fragment>());
        // The slot is taken before its fragment is read: nested lists stack above it.
        Fragment& slot = *scratch_[scratchSize_++];
        // A simple name is a view of the input.
        if (const int c = peek(); c != '?' && !isDigit(c)) {
            if (!readSimpleName(slot.text, slot.owned)) return drop();
            memorizeName(slot.text);
            continue;
        }
        slot.owned.clear();
        // The flag is tested as well, because a fragment can record a failure and still return
        // true, as an unclosed anonymous namespace does.
        if (!parseNameFragment(slot.owned) || failed_) {
            fail();
            return drop();
        }
        slot.text = slot.owned;
        // The nested symbol of a local scope already names everything outside it, and
        // parseLocalScope has consumed the '@' that closes this list, so none may be expected
        // below.
        if (scopeEnded_) {
            scopeEnded_ = false;
            ended = true;
            break;
        }
    }
    if (!ended && !consumeByte('@')) {
        fail();
        return drop();
    }
    ScopeSpan result;
    result.innermostStart = out.size();
    if (scratchSize_ > base) {
        std::size_t length = out.size();
        // Two extra characters for each part cover the separators, so the text is joined with at
        // most one allocation.
        for (std::size_t i = base; i < scratchSize_; ++i) length += scratch_[i]->text.size() + 2;
        out.reserve(length);
        // Walks the stack from the top, since the part read last is the outermost. The part at
        // base is written last, and its start is recorded: for a::b written into an empty text
        // that is 3.
        for (std::size_t i = scratchSize_; i > base; --i) {
            if (i < scratchSize_) out += "::";
            if (i == base + 1) result.innermostStart = out.size();
            out += scratch_[i - 1]->text;
        }
        result.hasNames = true;
    }
    if (span) *span = result;
    scratchSize_ = base;
    return true;
}

// Chooses the form by the first one or two characters: a digit repeats a remembered name, while
// '?' opens a template, an anonymous namespace or a local scope. The depth guard stops input that
// nests too far before it can exhaust the stack.
bool NameUndecorator::parseNameFragment(std::string& out) {
    DepthGuard guard(*this);
    if (!guard.ok()) return false;
    const int c = peek();
    if (isDigit(c)) {
        ++position_;
        const auto text = backReference(false, c - '0');
        if (!text) return false;
        out += *text;
        return true;
    }
    if (c == '?' && peek(1) == '$') {
        position_ += 2;
        return parseTemplateName(true, out);
    }
    // The characters between ?A and the next '@' tell one anonymous namespace from another. They
    // are skipped, so all of them read alike.
    if (c == '?' && peek(1) == 'A') {
        position_ += 2;
        const size_t at = input_.find('@', static_cast<size_t>(position_));
        if (at == std::string::npos) {
            fail();
            position_ = static_cast<int64_t>(input_.size());
        } else {
            position_ = static_cast<int64_t>(at) + 1;
        }
        out += "`anonymous namespace'";
        return true;
    }
    if (c == '?' && isDigit(peek(1))) return parseLocalScope(out);
    if (c != '?' && c >= 0) return appendSimpleName(true, out);
    fail();
    return false;
}

bool NameUndecorator::parseLocalScope(std::string& out) {
    if (!consumeByte('?')) {
        fail();
        return false;
    }
    auto number = parseNumber();
    if (!number || !consumeByte('?') || !consumeByte('?')) {
        fail();
        return false;
    }
    // The nested symbol stands by itself, not inside the template arguments around it, so it
    // starts at depth 0. The outer depth is put back before the result is tested, and so also
    // after a failure.
    const int64_t savedDepth = templateDepth_;
    templateDepth_ = 0;
    auto nested = parseSymbol();
    templateDepth_ = savedDepth;
    if (!nested || !consumeByte('@')) {
        fail();
        return false;
    }
    scopeEnded_ = true;
    // The whole declaration: overloads of the enclosing function differ only there.
    out += '`';
    out += nested->declaration;
    out += "'::`";
    out += std::to_string(*number);
    out += '\'';
    return true;
}

// Appends a template's name and argument list to out, which may already hold text. memorize
// decides only whether the finished text is remembered in the caller's frame; a simple name before
// the arguments is remembered in the template's own frame either way.
bool NameUndecorator::parseTemplateName(bool memorize, std::string& out) {
    DepthGuard guard(*this);
    if (!guard.ok()) return false;
    // The argument list counts its back references afresh, in a frame of its own.
    if (++frame_ == frames_.size()) frames_.push_back(std::make_unique<BackReferences>());
    // The frame may still hold names from an earlier template at the same level, so its counts are
    // cleared on each entry.
    frames_[frame_]->nameCount = frames_[frame_]->typeCount = 0;
    // Returns false so that a failing path can leave the frame and report in one statement; the
    // successful path ignores the value.
    const auto restore = [&] {
        --frame_;
        return false;
    };

    const std::size_t start = out.size();
    if (consumeByte('?')) {
        // An operator's text is appended by the parse; other kinds fail here.
        const auto kind = parseSpecialName(out);
        if (kind == UnqualifiedNameKind::constructor) {
            // A constructor template is named after its class, which is read only later with the
            // scope. The byte 1 keeps its place, and parseSymbol puts the class name there.
            out += '\x01';
        } else if (kind == UnqualifiedNameKind::destructor) {
            out += "~\x01";
        } else if (kind != UnqualifiedNameKind::operatorName) {
            fail();
            return restore();
        }
    } else if (!appendSimpleName(true, out)) {
        return restore();
    }

    ++templateDepth_;
    out += '<';
    const std::size_t open = out.size();
    while (!atEnd() && peek() != '@' && !failed_) {
        // Empty arguments are left out, with their comma.
        const std::size_t before = out.size();
        // The comma goes in before the argument is known to have text, and is cut off again if the
        // argument turns out empty.
        if (before > open) out += ',';
        const std::size_t argumentStart = out.size();
        if (!parseTemplateArgument(out)) {
            fail();
            break;
        }
        if (out.size() == argumentStart) out.resize(before);
    }
    --templateDepth_;
    if (failed_ || !consumeByte('@')) {
        fail();
        return restore();
    }
    // Keeps two closing brackets apart, so a nested list reads a<b<int> > and not as a shift
    // operator.
    if (out.back() == '>') out += ' ';
    out += '>';
    // The frame must be left first, so that the finished text is remembered by the caller's frame
    // and not by the one just used for the arguments.
    restore();
    if (memorize) memorizeName(std::string_view(out).substr(start));
    return true;
}

bool NameUndecorator::parseTemplateArgument(std::string& out) {
    // Most arguments are types.
    if (peek() != '$') return parseType(out);
    // Empty argument packs succeed without writing text, which tells parseTemplateName to drop the
    // comma.
    if (consume("$$V") || consume("$$Z")) return true;
    if (consume("$$Y")) return parseScope(out);
    if (consume("$$T")) {
        out += "std::nullptr_t";
        return true;
    }
    if (consume("$D")) {
        auto n = parseNumber();
        if (!n) return false;
        out += "`template-parameter-";
        out += std::to_string(*n);
        out += '\'';
        return true;
    }
    // An integer argument: $0BA@ gives 16 and $0?0 gives -1. The type is not part of the code, so
    // only the value is shown.
    if (consume("$0")) {
        auto n = parseNumber();
        if (!n) return false;
        out += std::to_string(*n);
        return true;
    }
    if (consume("$1")) {
        if (!consumeByte('?')) {
            fail();
            return false;
        }
        // The address of a function or object. The nested symbol is parsed in full to get past its
        // encoding, but only its name is written, so overloads look the same here.
        auto nested = parseSymbol();
        if (!nested) return false;
        out += '&';
        out += nested->name;
        return true;
    }
    if (consume("$S")) return true;
    // "$$C" (a qualified type) and every other code are read as a type.
    return parseType(out);
}

// Reads the code after '?' and returns the kind of name, which tells parseSymbol how to join it
// with the scope. Fixed names are appended to text. Constructors, destructors and conversions
// append nothing, as their names depend on the class or the target type that follows.
std::optional<UnqualifiedNameKind> NameUndecorator::parseSpecialName(std::string& text) {
    if (atEnd()) {
        fail();
        return std::nullopt;
    }
    const char c = static_cast<char>(peek());
    ++position_;
    if (c == '0') return UnqualifiedNameKind::constructor;
    if (c == '1') return UnqualifiedNameKind::destructor;
    if (c == 'B') return UnqualifiedNameKind::conversion;
    if (c == '_') {
        if (atEnd()) {
            fail();
            return std::nullopt;
        }
        const char c2 = static_cast<char>(peek());
        ++position_;
        // A string literal's symbol goes on with data about its contents and not with a scope, so
        // the rest is skipped and parseSymbol returns the fixed name.
        if (c2 == 'C') {
            position_ = static_cast<int64_t>(input_.size());
            text += stringLiteralName;
            return UnqualifiedNameKind::wholeSymbol;
        }
        if (c2 == 'R') return parseRTTIName(text);
        if (c2 == '_') {
            if (atEnd()) {
                fail();
                return std::nullopt;
            }
            const char c3 = static_cast<char>(peek());
            ++position_;
            switch (c3) {
            // What follows is the variable being initialized or destroyed. The wrapped kind makes
            // parseSymbol place it inside the quotes and not in front as a scope.
            case 'E': text += "dynamic initializer"; return UnqualifiedNameKind::wrapped;
            case 'F': text += "dynamic atexit destructor"; return UnqualifiedNameKind::wrapped;
            case 'L': text += "operator co_await"; return UnqualifiedNameKind::operatorName;
            case 'M': text += "operator<=>"; return UnqualifiedNameKind::operatorName;
            default: fail(); return std::nullopt;
            }
        }
        if (const std::string_view fixed = underscoreOperatorText(c2); !fixed.empty()) {
            text += fixed;
            return UnqualifiedNameKind::operatorName;
        }
        if (const std::string_view fixed = specialNameText(c2); !fixed.empty()) {
            text += fixed;
            return UnqualifiedNameKind::scopedSpecial;
        }
        fail();
        return std::nullopt;
    }
    if (const std::string_view fixed = operatorNameText(c); !fixed.empty()) {
        text += fixed;
        return UnqualifiedNameKind::operatorName;
    }
    fail();
    return std::nullopt;
}

// Reads the RTTI structures. The type descriptor carries a whole type and ends the symbol, while
// the others are members of a class whose scope parseSymbol reads next.
std::optional<UnqualifiedNameKind> NameUndecorator::parseRTTIName(std::string& text) {
    if (atEnd()) {
        fail();
        return std::nullopt;
    }
    const char d = static_cast<char>(peek());
    ++position_;
    switch (d) {
    case '0': {
        // The type may be preceded by '?' and a qualifier letter, as in ?AVfoo@@. They are stepped
        // over so that parseType starts at the V.
        if (consumeByte('?')) skipQualifierLetter();
        if (!parseType(text)) return std::nullopt;
        position_ = static_cast<int64_t>(input_.size());
        text += " `RTTI Type Descriptor'";
        return UnqualifiedNameKind::wholeSymbol;
    }
    case '1': {
        std::vector<std::string> numbers;
        // In A@?0A@EA@ the four numbers are 0, -1, 0 and 64, shown as (0,-1,0,64).
        for (int i = 0; i < 4; ++i) {
            auto n = parseNumber();
            if (!n) return std::nullopt;
            numbers.push_back(std::to_string(*n));
        }
        text += "`RTTI Base Class Descriptor at (";
        text += joinedTexts(numbers, ",");
        text += ")'";
        return UnqualifiedNameKind::scopedSpecial;
    }
    case '2': text += "`RTTI Base Class Array'"; return UnqualifiedNameKind::scopedSpecial;
    case '3': text += "`RTTI Class Hierarchy Descriptor'"; return UnqualifiedNameKind::scopedSpecial;
    case '4': text += "`RTTI Complete Object Locator'"; return UnqualifiedNameKind::scopedSpecial;
    default: fail(); return std::nullopt;
    }
}

std::optional<UnqualifiedNameKind> NameUndecorator::parseUnqualifiedName(std::string& text) {
    // Must be tested before the plain '?', because parseSpecialName does not know the '$' and
    // would fail.
    if (peek() == '?' && peek(1) == '$') {
        position_ += 2;
        // The symbol's own template name is not memorized: back references
        // after it count from its scope.
        if (!parseTemplateName(false, text)) return std::nullopt;
        return UnqualifiedNameKind::plain;
    }
    if (consumeByte('?')) return parseSpecialName(text);
    if (atEnd()) {
        fail();
        return std::nullopt;
    }
    // A nested symbol (of a local scope) may begin with a name it repeats.
    if (isDigit(peek())) {
        // Refers to the current frame, so at the very start of an outer symbol, where nothing is
        // remembered yet, a digit fails.
        const int index = peek() - '0';
        ++position_;
        const auto repeated = backReference(false, index);
        if (!repeated) return std::nullopt;
        text += *repeated;
        return UnqualifiedNameKind::plain;
    }
    if (!appendSimpleName(true, text)) return std::nullopt;
    return UnqualifiedNameKind::plain;
}

// Reads one symbol after its leading '?' and returns its qualified name and its declaration, which
// are equal when the encoding adds nothing to show. Nested symbols come through here too, so it
// has to stop where its own encoding ends: parseLocalScope expects its '@' right there.
std::optional<UndecoratedName> NameUndecorator::parseSymbol() {
    DepthGuard guard(*this);
    if (!guard.ok()) return std::nullopt;
    Buffer firstBuffer(*this);
    std::string& firstText = firstBuffer.text();
    const auto kind = parseUnqualifiedName(firstText);
    if (!kind) return std::nullopt;
    Buffer nameBuffer(*this);
    std::string& name = nameBuffer.text();

    switch (*kind) {
    case UnqualifiedNameKind::scopedSpecial: {
        ScopeSpan span;
        if (!parseScope(name, &span)) return std::nullopt;
        // Without an enclosing class the special name stands alone, with no leading separator.
        if (!span.hasNames) {
            name = firstText;
        } else {
            name += "::";
            name += firstText;
        }
        // Deleting destructors, closures and vcall thunks are functions.
        const int category = peek();
        if ((category >= 'A' && category <= 'Z') || category == '$') {
            return parseFunctionSymbol(static_cast<char>(category), name, false);
        }
        // A table of a class with several bases names the base it serves.
        if ((category == '6' || category == '7') && isQualifierLetter(peek(1)) && peek(2) != '@' && peek(2) >= 0) {
            position_ += 2;
            std::string base;
            if (!parseScope(base)) return std::nullopt;
            consumeByte('@');
            name += "{for `";
            name += base;
            name += "'}";
            return UndecoratedName{name, name};
        }
        // The rest of the encoding is not shown, so it is skipped through its closing '@', or to
        // the end if there is none. The start is capped at the input's size because position_ may
        // lie beyond it.
        const size_t at = input_.find('@', static_cast<size_t>(std::min<int64_t>(position_, input_.size())));
        position_ = at == std::string::npos ? static_cast<int64_t>(input_.size()) : static_cast<int64_t>(at) + 1;
        return UndecoratedName{name, name};
    }
    case UnqualifiedNameKind::wrapped: {
        std::string scope;
        if (!parseScope(scope)) return std::nullopt;
        name += '`';
        name += firstText;
        name += " for '";
        name += scope;
        name += "''";
        if (peek() >= 'A' && peek() <= 'Z') return parseFunctionSymbol(static_cast<char>(peek()), name, false);
        return UndecoratedName{name, name};
    }
    case UnqualifiedNameKind::wholeSymbol:
        return UndecoratedName{firstText, firstText};
    default:
        break;
    }

    ScopeSpan scope;
    if (!parseScope(name, &scope)) return std::nullopt;
    // A name made from the innermost scope name; others are the first name as read.
    std::string made;
    std::string_view last = firstText;
    bool isConversion = false;
    switch (*kind) {
    case UnqualifiedNameKind::plain: {
        if (firstText.find('\x01') == std::string::npos) break;
        // The view points into name, so the marker must be replaced before name grows below. In
        // scope A, the marker followed by <int> becomes A<int>, and the whole name A::A<int>.
        const std::string_view innermost =
            scope.hasNames ? std::string_view(name).substr(scope.innermostStart) : std::string_view();
        for (char ch : firstText) {
            if (ch == '\x01') made += innermost;
            else made += ch;
        }
        last = made;
        break;
    }
    case UnqualifiedNameKind::operatorName:
        break;
    case UnqualifiedNameKind::constructor:
    case UnqualifiedNameKind::destructor:
        // A constructor or destructor takes its name from its class, so without a scope there is
        // nothing to call it.
        if (!scope.hasNames) {
            fail();
            return std::nullopt;
        }
        made = *kind == UnqualifiedNameKind::destructor ? "~" : "";
        made += std::string_view(name).substr(scope.innermostStart);
        last = made;
        break;
    default:
        // A conversion is named by its target type, which is written only as the return type in
        // the encoding. The name therefore ends without its last part here, and the flag tells
        // parseFunctionSymbol.
        isConversion = true;
        last = {};
        break;
    }
    if (scope.hasNames) name += "::";
    name += last;

    const int c = peek();
    // A symbol that ends after its scope has no type to show and is still a valid result.
    if (c < 0) return UndecoratedName{name, name};
    // Variables: 0 to 2 are static members, 3 is a global and 4 a static inside a function. In
    // ?x@@3HB the 3 is followed by the type H, int, and the qualifier B, const, giving int const
    // x.
    if (c >= '0' && c <= '4') {
        ++position_;
        // Pointers and references carry their own qualifiers; the letter
        // after their type repeats the target's, which the type shows.
        const int code = peek();
        // Looked at before parseType consumes the code. P to S are pointers, A and B references,
        // and $$Q and $$R rvalue references.
        const bool isPointer = (code >= 'P' && code <= 'S') || code == 'A' || code == 'B' ||
                               (code == '$' && peek(1) == '$' && (peek(2) == 'Q' || peek(2) == 'R'));
        Buffer declarationBuffer(*this);
        std::string& declaration = declarationBuffer.text();
        if (c <= '2') declaration += "static ";
        if (!parseType(declaration)) return std::nullopt;
        while (peek() == 'E' || peek() == 'F' || peek() == 'I') ++position_;
        // The variable's own qualifiers follow its type: int const x.
        const auto storage = parseQualifierSuffix();
        // The suffix is read even when its text is dropped for a pointer, so that the position
        // moves past it.
        const std::string_view qualifiers = isPointer || !storage ? std::string_view() : *storage;
        declaration += qualifiers;
        declaration += ' ';
        declaration += name;
        return UndecoratedName{name, declaration};
    }
    if (c == '8' || c == '9') {
        ++position_;
        if (peek() == '@' && isDigit(peek(1))) {
            int64_t at = position_ + 1;
            while (at < static_cast<int64_t>(input_.size()) && isDigit(static_cast<unsigned char>(input_[at]))) ++at;
            // Moves up to the second '@' and leaves it unread, so after 8@12@ the position is at
            // the last '@'. If no '@' follows the digits, the position stays where it was.
            if (at < static_cast<int64_t>(input_.size()) && input_[at] == '@') position_ = at;
        }
        return UndecoratedName{name, name};
    }
    if ((c >= 'A' && c <= 'Z') || c == '$') return parseFunctionSymbol(static_cast<char>(c), name, isConversion);
    // Other codes, such as 5 to 7, are left unread, and the name alone is returned without a
    // failure.
    return UndecoratedName{name, name};
}

} // namespace kx
