// C++ texts of CodeView types.
#include "debuginfo/TypeTable.h"

#include "debuginfo/TextJoin.h"

namespace kx {

namespace {

const std::string ellipsis = "\xE2\x80\xA6";  // U+2026

// Qualifiers and names are placed by this test: after a sigil they go behind it, otherwise
// elsewhere in the text.
bool endsWithSigil(const std::string& text) { return text.ends_with("*") || text.ends_with("&"); }

// Compilers write std::nullptr_t as void with the 16-bit near pointer mode.
constexpr std::uint32_t nullptrType = 0x0103;

// Where the bounds of an array text begin ("int[5]"), not counting arrays
// inside a declarator group ("int (*)[5]").
std::optional<size_t> arrayBoundsStart(const std::string& text) {
    // In "int (*)[5]" the parenthesis at 4 precedes the bracket at 6, so the brackets belong to a
    // declarator group and nothing is returned. With no parenthesis, find gives npos, which is
    // larger than any bracket position.
    const auto bracket = text.find('[');
    if (!text.ends_with("]") || bracket == std::string::npos) return std::nullopt;
    if (text.find('(') < bracket) return std::nullopt;
    return bracket;
}

std::string trimmedBlanks(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

} // namespace

std::string TypeTable::callingConventionName(std::uint8_t convention) {
    // Each name ends in a blank, so callers can put it straight before a sigil or a function name.
    // A code without a case adds no text.
    switch (convention) {
    case 2:
    case 3: return "__pascal ";
    case 4:
    case 5: return "__fastcall ";
    case 7:
    case 8: return "__stdcall ";
    case 22: return "__clrcall ";
    case 24: return "__vectorcall ";
    default: return "";
    }
}

std::string TypeTable::typeName(std::uint32_t index, int depth) const {
    // One budget covers the whole recursion started here. The private overloads pass it by
    // reference, so sibling branches draw on the same allowance.
    Budget budget;
    return typeName(index, depth, budget);
}

std::optional<TypeTable::FunctionType> TypeTable::functionType(std::uint32_t index, int depth) const {
    Budget budget;
    return functionType(index, depth, budget);
}

std::vector<std::string> TypeTable::argumentTypes(std::uint32_t index, int depth) const {
    Budget budget;
    return argumentTypes(index, depth, budget);
}

std::string TypeTable::typeName(std::uint32_t index, int depth, Budget& budget) const {
    // Depth bounds chains of types that refer to each other, and the budget bounds wide trees.
    // Past either limit the mark stands for the type, so the caller still gets a text.
    if (depth > 9 || --budget.remaining < 0) return ellipsis;
    // Indexes below first_ have no record: the low byte is the base type and bits 8 to 11 the
    // pointer mode. 0x0674 gives the name for 0x74 followed by "*".
    if (index < first_) {
        if (index == nullptrType) return "std::nullptr_t";
        const char* name = primitiveTypeName(index & 0xFF);
        std::string text = name ? name : "?";
        if (((index >> 8) & 0xF) != 0) text += "*";
        return text;
    }
    auto rec = record(index);
    if (!rec) return "?";
    auto& r = rec->reader;
    switch (rec->leaf) {
    case lfModifier: {
        const std::uint32_t modified = r.readU32();
        const std::string base = typeName(modified, depth + 1, budget);
        const std::uint8_t attributes = static_cast<std::uint8_t>(r.readU16() & 0xFF);
        std::string q;
        if (attributes & 1) q = "const";
        if (attributes & 2) q += q.empty() ? "volatile" : " volatile";
        if (q.empty()) return base;
        // A qualifier on a pointer must follow the sigil: "char*" becomes "char* const", while
        // "char" becomes "const char". Put in front, it would qualify the pointed-to type instead.
        return endsWithSigil(base) ? base + " " + q : q + " " + base;
    }
    case lfPointer: {
        const std::uint32_t referent = r.readU32();
        const std::uint32_t attributes = r.readU32();
        // Modes 1 and 4 are the two kinds of reference, 2 points to a data member and 3 to a
        // member function; the others are written as plain pointers.
        const std::uint32_t mode = (attributes >> 5) & 7;
        std::string s;
        if (attributes & (1u << 10)) s = " const";
        if (attributes & (1u << 9)) s += " volatile";
        const std::string sigil = mode == 1 ? "&" : mode == 4 ? "&&" : "*";
        // The containing class follows the attributes only in member pointers, so it is read on
        // demand, for modes 2 and 3 alone.
        ByteReader classReader = r;
        auto containingClass = [&] { return typeName(classReader.readU32(), depth + 1, budget); };
        // functionType yields nothing for a referent that is not a function, which makes it the
        // test as well. A __stdcall function taking int and returning void gives "void (__stdcall
        // *)(int)".
        if (auto f = functionType(referent, depth + 1, budget)) {
            std::string text = f->ret + " (";
            text += mode == 3 ? containingClass() + "::*" : f->convention + sigil;
            return text + s + ")(" + f->parameters + ")" + (f->isConst ? " const" : "");
        }
        std::string base = typeName(referent, depth + 1, budget);
        // A pointer to a function pointer adds its sigil inside the existing group: "int
        // (*)(char)" becomes "int (**)(char)".
        const auto call = base.find(")(");
        if (call != std::string::npos) {
            const std::string before = base.substr(0, call);
            if (before.find('(') != std::string::npos && endsWithSigil(before)) {
                base.insert(call, sigil);
                return base;
            }
        }
        // A pointer to an array needs its own group, or it would read as an array of pointers:
        // "int[5]" becomes "int (*)[5]".
        if (const auto bracket = arrayBoundsStart(base)) {
            return base.substr(0, *bracket) + " (" + sigil + trimmedBlanks(s) + ")" + base.substr(*bracket);
        }
        std::string suffix;
        if (mode == 4) suffix = "&&";
        else if (mode == 2) suffix = " " + containingClass() + "::*";
        else if (mode == 1) suffix = "&";
        else suffix = "*";
        return base + suffix + s;
    }
    case lfProcedure:
    case lfMFunction: {
        auto f = functionType(index, depth + 1, budget);
        if (!f) return "?";
        return f->ret + "(" + f->parameters + ")";
    }
    case lfBitfield: return typeName(r.readU32(), depth + 1, budget);
    case lfArray: {
        const std::uint32_t element = r.readU32();
        r.skip(4);
        // The record holds the array's size in bytes, not its element count: 20 bytes of a 4-byte
        // element give "[5]". An unknown or zero element size gives "[]", which also keeps the
        // division below defined.
        const std::uint64_t size = numericLeaf(r);
        const std::string elementText = typeName(element, depth + 1, budget);
        const auto n = typeSize(element, 0);
        const std::string bound = (!n || *n < 1 || size > static_cast<std::uint64_t>(INT64_MAX))
                                      ? "[]"
                                      : "[" + std::to_string(static_cast<std::int64_t>(size) / *n) + "]";
        // An array of arrays: this (outer) bound comes first, as in C++.
        if (const auto bracket = arrayBoundsStart(elementText)) {
            // Two elements of type "int[3]" give "int[2][3]".
            return elementText.substr(0, *bracket) + bound + elementText.substr(*bracket);
        }
        return elementText + bound;
    }
    case lfClass:
    case lfStructure:
    case lfInterface: {
        // The fixed fields are the member count, properties, field list, derivation list and
        // vtable shape. The size after them has a variable length, so numericLeaf is called just
        // to move the reader to the name.
        r.skip(16);
        numericLeaf(r);
        std::string name = r.readCString();
        return name.empty() ? "<unnamed-type>" : name;
    }
    case lfUnion: {
        // Unions have no derivation list or vtable shape, so the fixed part is 8 bytes shorter
        // than a class's.
        r.skip(8);
        numericLeaf(r);
        return r.readCString();
    }
    case lfEnum: {
        // An enum has an underlying type before its field list and no size leaf, so the name
        // follows directly.
        r.skip(12);
        return r.readCString();
    }
    default: return "?";
    }
}

std::optional<TypeTable::FunctionType> TypeTable::functionType(std::uint32_t index, int depth,
                                                               Budget& budget) const {
    if (depth > 9) return std::nullopt;
    // Work is only charged here; typeName and argumentTypes are where an exhausted budget stops
    // the rendering.
    --budget.remaining;
    auto rec = record(index);
    if (!rec || (rec->leaf != lfProcedure && rec->leaf != lfMFunction)) return std::nullopt;
    auto& r = rec->reader;
    const bool isMember = rec->leaf == lfMFunction;
    const std::uint32_t returnType = r.readU32();
    std::uint32_t thisType = 0;
    if (isMember) {
        // Skips the containing class; the type of this comes next.
        r.skip(4);
        thisType = r.readU32();
    }
    const std::uint8_t convention = r.readU8();
    r.skip(1);
    r.skip(2);
    const std::uint32_t argumentList = r.readU32();
    // One check after the last read covers all the fields above, before any of them is used.
    if (r.failed()) return std::nullopt;

    FunctionType f;
    f.parameterTypes = argumentTypes(argumentList, depth + 1, budget);
    f.ret = typeName(returnType, depth + 1, budget);
    f.parameters = joinedTexts(f.parameterTypes, ", ");
    f.convention = callingConventionName(convention);
    f.returnsVoid = f.ret == "void";
    f.isMember = isMember;
    if (isMember) {
        // Index 0 (no type) or 3 (void) for this marks a static member function. Otherwise
        // constness is taken from the rendered pointer: "const Foo*" starts with "const ", whereas
        // "Foo* const" does not.
        if (thisType != 0 && thisType != 3) {
            f.isConst = typeName(thisType, depth + 1, budget).starts_with("const ");
        } else {
            f.isStatic = true;
        }
    }
    return f;
}

std::vector<std::string> TypeTable::argumentTypes(std::uint32_t index, int depth, Budget& budget) const {
    std::vector<std::string> texts;
    auto rec = record(index);
    if (!rec || rec->leaf != lfArgList) return texts;
    auto& r = rec->reader;
    const std::uint32_t count = r.readU32();
    // An implausibly large count is treated like an empty list.
    if (count > 4095 || count == 0) return texts;
    for (std::uint32_t i = 0; i < count; ++i) {
        // A list cut short keeps the parameters read so far.
        if (r.remaining() < 4) break;
        if (budget.remaining <= 0 || budget.bytes <= 0) {
            // Out of work: one mark stands for the rest of the list.
            texts.push_back(ellipsis);
            break;
        }
        const std::uint32_t type = r.readU32();
        // Type index 0 in an argument list stands for C variadic arguments.
        texts.push_back(type == 0 ? "..." : typeName(type, depth + 1, budget));
        // Nested lists repeat their inner texts at each level, so the length is charged as well as
        // the number of types.
        budget.bytes -= static_cast<std::int64_t>(texts.back().size());
    }
    return texts;
}

std::string TypeTable::insertDeclaratorName(const std::string& type, const std::string& name) {
    if (type == "..." || name.empty()) return type;
    const auto call = type.find(")(");
    // The name of a function pointer goes inside the group: "int (*)(char)" with "cb" gives "int
    // (*cb)(char)". After a qualifier such as "*const" a blank is needed to keep the words apart.
    if (call != std::string::npos) {
        const std::string before = type.substr(0, call);
        if (before.find('(') != std::string::npos) {
            std::string text = type;
            text.insert(call, endsWithSigil(before) ? name : " " + name);
            return text;
        }
    }
    // Pointers to arrays work the same way: "int (*)[5]" with "p" gives "int (*p)[5]".
    const auto array = type.find(")[");
    if (array != std::string::npos && type.substr(0, array).find('(') != std::string::npos) {
        std::string text = type;
        text.insert(array, name);
        return text;
    }
    return type + " " + name;
}

std::optional<std::string> TypeTable::declarationText(std::uint32_t index, const std::string& name,
                                                      const std::optional<std::vector<std::string>>& parameterNames) const {
    auto f = functionType(index, 0);
    if (!f) return std::nullopt;
    std::vector<std::string> components;
    size_t start = 0;
    while (true) {
        const auto at = name.find("::", start);
        if (at == std::string::npos) {
            components.push_back(name.substr(start));
            break;
        }
        components.push_back(name.substr(start, at - start));
        start = at + 2;
    }
    const std::string last = components.back();
    const std::string owner = components.size() > 1 ? components[components.size() - 2] : std::string();
    const std::string ownerStem = owner.substr(0, owner.find('<'));
    // Constructors and destructors are declared without a return type. A constructor is recognised
    // by a last component that repeats its owner's name, as in "ns::Foo::Foo", together with a
    // void return.
    const bool omitReturn = last.starts_with("~") ||
                            (!owner.empty() && f->returnsVoid && (last == owner || last.starts_with(ownerStem + "<")));

    std::vector<std::string> parameters = f->parameterTypes;
    // Names are matched to types by position, so with a different count none are used and the
    // types stand alone.
    if (parameterNames && parameterNames->size() == parameters.size()) {
        for (size_t i = 0; i < parameters.size(); ++i) {
            parameters[i] = insertDeclaratorName(parameters[i], (*parameterNames)[i]);
        }
    }
    std::string text;
    if (f->isMember && f->isStatic) text += "static ";
    if (!omitReturn) text += f->ret + " ";
    text += f->convention + name + "(" + joinedTexts(parameters, ", ") + ")";
    if (f->isConst) text += " const";
    return text;
}

} // namespace kx
