/*
 * Indexes the CodeView records of a type stream and answers questions about them: sizes, names,
 * and how many argument bytes a 32-bit function removes from the stack. make checks the header,
 * notes where the records start and maps names to full definitions; the queries then read this
 * shared, constant data. A type index below first_ encodes a primitive, and for others record
 * supplies the leaf and a reader placed behind it. argumentStackBytes draws on typeSize,
 * argumentClass, returnsThroughPointer and classShape. Depth and visit limits end walks through
 * records that refer to one another in a circle.
 */
#include "debuginfo/TypeTable.h"

#include <algorithm>
#include <limits>

namespace kx {

namespace {

// base is the low byte of a primitive type index; size is in bytes.
struct Primitive {
    std::uint32_t base;
    const char* name;
    std::int64_t size;
};

// Several codes share a name and size, such as 0x11 and 0x72 for short, so a name does not lead
// back to one code.
constexpr Primitive primitives[] = {
    {0x03, "void", 0},           {0x08, "HRESULT", 4},        {0x10, "signed char", 1},
    {0x20, "unsigned char", 1},  {0x70, "char", 1},           {0x71, "wchar_t", 2},
    {0x7A, "char16_t", 2},       {0x7B, "char32_t", 4},       {0x7C, "char8_t", 1},
    {0x11, "short", 2},          {0x21, "unsigned short", 2}, {0x72, "short", 2},
    {0x73, "unsigned short", 2}, {0x12, "long", 4},           {0x22, "unsigned long", 4},
    {0x74, "int", 4},            {0x75, "unsigned int", 4},   {0x13, "__int64", 8},
    {0x23, "unsigned __int64", 8}, {0x76, "__int64", 8},      {0x77, "unsigned __int64", 8},
    {0x14, "__int128", 16},      {0x24, "unsigned __int128", 16}, {0x40, "float", 4},
    {0x41, "double", 8},         {0x42, "long double", 10},   {0x30, "bool", 1},
    {0x31, "bool", 2},           {0x32, "bool", 4},           {0x33, "bool", 8},
};

const Primitive* findPrimitive(std::uint32_t base) {
    for (const auto& p : primitives) {
        if (p.base == base) return &p;
    }
    return nullptr;
}

// CodeView calling conventions whose callee removes the arguments.
constexpr std::uint8_t cvNearPascal = 2;
constexpr std::uint8_t cvFarPascal = 3;
constexpr std::uint8_t cvNearFastcall = 4;
constexpr std::uint8_t cvFarFastcall = 5;
constexpr std::uint8_t cvNearStdcall = 7;
constexpr std::uint8_t cvFarStdcall = 8;
constexpr std::uint8_t cvThiscall = 11;
constexpr std::uint8_t cvNearVectorcall = 24;

constexpr std::uint16_t constructorFlag = 0x02;  // has constructors or a destructor
constexpr std::uint16_t assignmentFlag = 0x20;   // has an overloaded assignment
// A record with this bit declares a type without its size or members; resolvedForward looks for
// the full definition.
constexpr std::uint16_t forwardReferenceFlag = 0x80;
// With this bit a second string follows the name.
constexpr std::uint16_t hasUniqueNameFlag = 0x200;

// These three leaves share one record layout, so the readers treat them alike.
bool isClassLeaf(std::uint16_t leaf) {
    return leaf == TypeTable::lfClass || leaf == TypeTable::lfStructure || leaf == TypeTable::lfInterface;
}

// Property, size, name and unique name of a class, structure, union or enum
// record (enums have no size here).
struct TagInfo {
    std::uint16_t property = 0;
    std::uint64_t size = 0;
    std::string name;
    std::string uniqueName;
    // Stays false for other leaves and when the record ends too early; the remaining fields are
    // then not to be relied on.
    bool ok = false;
};

// The reader is taken by value, so the caller's position does not move and the same record can be
// read again.
TagInfo readTag(std::uint16_t leaf, ByteReader reader) {
    TagInfo info;
    reader.readU16();  // count
    info.property = reader.readU16();
    if (isClassLeaf(leaf)) {
        // Field list, derivation list and vtable shape, four bytes each; the size follows.
        reader.skip(12);
        info.size = TypeTable::numericLeaf(reader);
    } else if (leaf == TypeTable::lfUnion) {
        // A union has just the field list before its size.
        reader.skip(4);
        info.size = TypeTable::numericLeaf(reader);
    } else if (leaf == TypeTable::lfEnum) {
        // Underlying type and field list; the name follows directly.
        reader.skip(8);
    } else {
        return info;
    }
    info.name = reader.readCString();
    if (info.property & hasUniqueNameFlag) info.uniqueName = reader.readCString();
    info.ok = !reader.failed();
    return info;
}

// The unique name is preferred because distinct types, such as local ones, can share a plain name.
// A structure Foo without a unique name gets "cFoo", a union Foo "uFoo".
std::string tagKey(std::uint16_t leaf, const TagInfo& info) {
    // Kind letter first so a union and a structure of one name stay apart.
    const char kind = isClassLeaf(leaf) ? 'c' : leaf == TypeTable::lfUnion ? 'u' : 'e';
    return std::string(1, kind) + (info.uniqueName.empty() ? info.name : info.uniqueName);
}

} // namespace

const char* TypeTable::primitiveTypeName(std::uint32_t baseType) {
    const auto* p = findPrimitive(baseType);
    return p ? p->name : nullptr;
}

// void gives 0 while an unknown code gives nothing, so the two can be told apart.
std::optional<std::int64_t> TypeTable::primitiveTypeSize(std::uint32_t baseType) {
    const auto* p = findPrimitive(baseType);
    if (!p) return std::nullopt;
    return p->size;
}

std::optional<TypeTable> TypeTable::make(std::shared_ptr<const Bytes> stream) {
    if (!stream) return std::nullopt;
    ByteReader reader(*stream);
    const std::uint32_t version = reader.readU32();
    const std::uint32_t headerSize = reader.readU32();
    const std::uint32_t begin = reader.readU32();
    const std::uint32_t end = reader.readU32();
    const std::uint32_t recordBytes = reader.readU32();
    if (reader.failed()) return std::nullopt;
    if (version != 19961031 && version != 19990903 && version != 20040203) return std::nullopt;
    // begin is the first type index and end the one past the last, so their difference is the
    // record count; the bound on it limits the walk below.
    if (end < begin || headerSize < 56 || end - begin > 0xFFFFFF) return std::nullopt;
    // Summed in 64 bits, since two 32-bit values could wrap around and pass the size check.
    const std::uint64_t limit = static_cast<std::uint64_t>(headerSize) + recordBytes;
    if (limit > stream->size()) return std::nullopt;

    TypeTable table;
    table.first_ = begin;
    const std::uint32_t count = end - begin;
    std::vector<std::uint32_t> offsets;
    if (recordBytes >= 4) {
        std::uint64_t position = headerSize;
        // The length does not count its own two bytes: a record at 56 with length 14 is followed
        // by one at 56 + 14 + 2 = 72. The walk stops early when fewer than four bytes are left for
        // another header, so there may be fewer offsets than count; record answers nothing for the
        // missing indexes.
        while (offsets.size() < count) {
            offsets.push_back(static_cast<std::uint32_t>(position));
            const std::uint64_t length = ByteReader(*stream, static_cast<std::int64_t>(position)).readU16();
            const std::uint64_t next = position + length + 2;
            if (next + 4 > limit) break;
            position = next;
        }
    }
    table.bytes_ = std::move(stream);
    // From here on record works, as first_, bytes_ and offsets_ are set; the loop below relies on
    // that.
    table.offsets_ = std::make_shared<const std::vector<std::uint32_t>>(std::move(offsets));

    std::unordered_map<std::string, std::uint32_t> definitions;
    std::unordered_map<std::string, bool> ambiguous;
    for (std::uint32_t k = 0; k < table.offsets_->size(); ++k) {
        auto rec = table.record(begin + k);
        if (!rec || !(isClassLeaf(rec->leaf) || rec->leaf == lfUnion || rec->leaf == lfEnum)) continue;
        const TagInfo info = readTag(rec->leaf, rec->reader);
        // Forward references are left out because they are what the map serves to resolve.
        if (!info.ok || (info.property & forwardReferenceFlag) || info.name.empty()) continue;
        const std::string key = tagKey(rec->leaf, info);
        auto [it, inserted] = definitions.emplace(key, begin + k);
        // Two definitions under one key cannot be told apart, so neither is to be used.
        if (!inserted) ambiguous[key] = true;
    }
    // Erased after the loop and not inside it: otherwise a third definition of the same key would
    // go in as if it were the first.
    for (const auto& [key, unused] : ambiguous) definitions.erase(key);
    table.definitions_ = std::make_shared<const std::unordered_map<std::string, std::uint32_t>>(std::move(definitions));
    return table;
}

// With first_ at 0x1000, index 0x1002 is the third offset. Primitive indexes lie below first_ and
// give nothing, which callers use to tell them from records.
std::optional<TypeTable::Record> TypeTable::record(std::uint32_t index) const {
    if (index < first_) return std::nullopt;
    const std::uint64_t k = index - first_;
    if (k >= offsets_->size()) return std::nullopt;
    const std::uint64_t o = (*offsets_)[k];
    if (o + 4 > bytes_->size()) return std::nullopt;
    ByteReader header(*bytes_, static_cast<std::int64_t>(o));
    const std::uint16_t length = header.readU16();
    Record r;
    r.leaf = header.readU16();
    // Copied after length and leaf were read, so it stands at the first field of the body.
    r.reader = header;
    // An offset in the whole stream, comparable with reader.offset(); gatherFields uses it as the
    // bound of its walk.
    r.end = static_cast<std::int64_t>(o) + length + 2;
    return r;
}

// Reads a number of variable width and leaves the reader behind it, so callers that want a later
// field must call this even when they drop the value. A first word below 0x8000 is the value
// itself: 0x0010 gives 16. Otherwise it names the width of what follows: 0x8004 and then
// 0x00012000 gives 73728.
std::uint64_t TypeTable::numericLeaf(ByteReader& reader) {
    const std::uint16_t kind = reader.readU16();
    if (kind < 0x8000) return kind;
    switch (kind) {
    case 0x8000: return reader.readU8();
    case 0x8001:
    case 0x8002: return reader.readU16();
    case 0x8003:
    case 0x8004: return reader.readU32();
    case 0x8009:
    case 0x800A: {
        const std::uint64_t low = reader.readU32();
        const std::uint64_t high = reader.readU32();
        return low | (high << 32);
    }
    default: return 0;
    }
}

// Falls back to the index it was given for primitives, for other leaves, for full definitions and
// for names with no single known definition, so callers can pass an index without testing it
// first.
std::uint32_t TypeTable::resolvedForward(std::uint32_t index) const {
    auto rec = record(index);
    if (!rec || !(isClassLeaf(rec->leaf) || rec->leaf == lfUnion || rec->leaf == lfEnum)) return index;
    const TagInfo info = readTag(rec->leaf, rec->reader);
    if (!info.ok || !(info.property & forwardReferenceFlag)) return index;
    auto it = definitions_->find(tagKey(rec->leaf, info));
    return it == definitions_->end() ? index : it->second;
}

// The depth limit is for modifiers and enums, whose size is that of another type and which could
// refer back to themselves in damaged data.
std::optional<std::int64_t> TypeTable::typeSize(std::uint32_t index, int depth) const {
    if (depth > 7) return std::nullopt;
    if (index < first_) {
        // Bits 8 to 11 say whether a primitive index means the type itself or a pointer to it.
        // 0x0074 has mode 0 and is an int of 4 bytes; 0x0674 has mode 6 and is an 8-byte pointer
        // to int.
        const std::uint32_t mode = (index >> 8) & 0xF;
        if (mode == 1 || mode == 2) return 2;
        if (mode == 6 || mode == 7) return 8;
        if (mode != 0) return 4;
        return primitiveTypeSize(index & 0xFF);
    }
    // A forward reference carries no real size, so the definition is looked up first.
    auto rec = record(resolvedForward(index));
    if (!rec) return std::nullopt;
    auto& r = rec->reader;
    // The reader is tested here, after the number was read, so a truncated record gives nothing
    // instead of a made-up size.
    auto validSize = [&](std::uint64_t value) -> std::optional<std::int64_t> {
        if (r.failed() || value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(value);
    };
    switch (rec->leaf) {
    case lfPointer: {
        r.skip(4);
        const std::uint32_t attributes = r.readU32();
        // Bits 13 to 18 hold the size in bytes: attributes 0x1000C give 8. Where they are zero,
        // the pointer kind in the low five bits decides, with 0x0C meaning a 64-bit pointer.
        const std::uint32_t size = (attributes >> 13) & 0x3F;
        if (size != 0) return size;
        return (attributes & 0x1F) == 0x0C ? 8 : 4;
    }
    // const and volatile do not change a size.
    case lfModifier: return typeSize(r.readU32(), depth + 1);
    case lfArray: {
        // Past the element and index types. The number that follows is the size of the whole array
        // in bytes, not its element count.
        r.skip(8);
        return validSize(numericLeaf(r));
    }
    case lfClass:
    case lfStructure:
    case lfInterface: {
        // Count and property of two bytes each, then three type indexes.
        r.skip(16);
        return validSize(numericLeaf(r));
    }
    case lfUnion: {
        r.skip(8);
        return validSize(numericLeaf(r));
    }
    case lfEnum: {
        // Past count and property to the underlying type, which decides the size.
        r.skip(4);
        return typeSize(r.readU32(), depth + 1);
    }
    default: return std::nullopt;
    }
}

// Gives names for classes, structures and interfaces, looking through modifiers; unions and enums
// give nothing. Forward references need no resolving, as they carry the name too.
std::optional<std::string> TypeTable::recordName(std::uint32_t index, int depth) const {
    if (depth > 5) return std::nullopt;
    auto rec = record(index);
    if (!rec) return std::nullopt;
    auto& r = rec->reader;
    if (isClassLeaf(rec->leaf)) {
        r.skip(16);
        // The size is read just to get to the name behind it.
        numericLeaf(r);
        std::string name = r.readCString();
        if (name.empty()) return std::nullopt;
        return name;
    }
    if (rec->leaf == lfModifier) return recordName(r.readU32(), depth + 1);
    return std::nullopt;
}

// Looks through modifiers on the pointer itself, while recordName does so on the target: a const
// pointer to const Foo gives "Foo".
std::optional<std::string> TypeTable::pointee(std::uint32_t index, int depth) const {
    if (depth > 5) return std::nullopt;
    auto rec = record(index);
    if (!rec) return std::nullopt;
    if (rec->leaf == lfModifier) return pointee(rec->reader.readU32(), depth + 1);
    if (rec->leaf == lfPointer) return recordName(rec->reader.readU32(), depth + 1);
    return std::nullopt;
}

// In a PDB these leaves sit in the id stream, while the index returned belongs to the type stream,
// so it must be looked up in that stream's table. The four bytes skipped are the enclosing scope
// or class.
std::optional<std::uint32_t> TypeTable::functionTypeOfId(std::uint32_t id) const {
    auto rec = record(id);
    if (!rec || (rec->leaf != lfFuncId && rec->leaf != lfMFuncId)) return std::nullopt;
    rec->reader.skip(4);
    return rec->reader.readU32();
}

// How the 32-bit register conventions pass an argument: integers, pointers
// and enums of four bytes or less go in ECX and EDX; a wider integer takes
// whatever registers are left without using them, so everything after it is
// on the stack; floating point values go in XMM registers with vectorcall and
// on the stack with fastcall; aggregates are on the stack.
TypeTable::ArgumentClass TypeTable::argumentClass(std::uint32_t index) const {
    // nullptr_t is written as the 16-bit near pointer to void.
    constexpr std::uint32_t nullptrType = 0x0103;
    constexpr std::uint32_t dataMemberPointerMode = 2;
    constexpr std::uint32_t memberFunctionPointerMode = 3;
    // Another round is needed just for modifiers, so the limit stops a chain of them that leads
    // back to itself.
    for (int depth = 0; depth < 8; ++depth) {
        // Tested before the modes, since mode 1 would otherwise make this an ordinary
        // register-sized pointer.
        if (index == nullptrType) return ArgumentClass::onStackTakingRegisters;
        if (index < first_) {
            const std::uint32_t mode = (index >> 8) & 0xF;
            if (mode != 0) return mode == 6 || mode == 7 ? ArgumentClass::wideInteger : ArgumentClass::registerSized;
            const std::uint32_t base = index & 0xFF;
            if (base == 0x40 || base == 0x41 || base == 0x42) return ArgumentClass::floatingPoint;
            // An unknown primitive counts as four bytes. __int64 has 8 and becomes wideInteger,
            // int has 4 and becomes registerSized.
            const auto size = primitiveTypeSize(base).value_or(4);
            return size > 4 ? ArgumentClass::wideInteger : ArgumentClass::registerSized;
        }
        auto rec = record(index);
        if (!rec) return ArgumentClass::registerSized;
        switch (rec->leaf) {
        case lfModifier: index = rec->reader.readU32(); continue;
        case lfPointer: {
            // Member pointers are no pointers to the conventions: a data member pointer takes
            // its register slots but travels on the stack, a member function pointer is an aggregate.
            rec->reader.skip(4);
            // Bits 5 to 7 tell plain pointers, references and member pointers apart.
            const std::uint32_t mode = (rec->reader.readU32() >> 5) & 7;
            if (mode == memberFunctionPointerMode) return ArgumentClass::aggregate;
            if (mode == dataMemberPointerMode) return ArgumentClass::onStackTakingRegisters;
            const auto size = typeSize(index).value_or(4);
            return size > 4 ? ArgumentClass::wideInteger : ArgumentClass::registerSized;
        }
        case lfEnum: {
            const auto size = typeSize(index).value_or(4);
            return size > 4 ? ArgumentClass::wideInteger : ArgumentClass::registerSized;
        }
        // An array parameter becomes a pointer in C and C++, so an array leaf in an argument list
        // stands for a vector type.
        case lfArray: return ArgumentClass::vector;
        default: return ArgumentClass::aggregate;
        }
    }
    return ArgumentClass::aggregate;
}

// Structures come back through a hidden pointer argument from member
// functions always, and from other functions unless they are 1, 2, 4 or 8
// bytes without constructors, destructor or assignment operator.
bool TypeTable::returnsThroughPointer(std::uint32_t returnType, bool instanceMethod) const {
    std::uint32_t index = returnType;
    for (int depth = 0; depth < 8; ++depth) {
        // Resolved first because a forward reference has size 0, which the size test below would
        // take for a structure too odd for registers. Primitives have no record and come back in
        // registers.
        auto rec = record(resolvedForward(index));
        if (!rec) return false;
        if (rec->leaf == lfModifier) {
            index = rec->reader.readU32();
            continue;
        }
        if (!isClassLeaf(rec->leaf) && rec->leaf != lfUnion) return false;
        // Must come before the size test: a plain 8-byte structure comes back in registers from a
        // free function but through memory from a member function.
        if (instanceMethod) return true;
        const TagInfo info = readTag(rec->leaf, rec->reader);
        if (info.property & (constructorFlag | assignmentFlag)) return true;
        // Without those flags 8 bytes come back in registers, while 12 bytes need the hidden
        // pointer.
        return info.size != 1 && info.size != 2 && info.size != 4 && info.size != 8;
    }
    return false;
}

// Adds up the argument bytes the callee removes on return. As soon as a piece cannot be determined
// the answer is nothing rather than an estimate, because a count that is off by four would shift
// the tracked stack for the code after the call. hiddenArguments are extra four-byte arguments
// that the type record does not list.
std::optional<std::int64_t> TypeTable::argumentStackBytes(std::optional<std::uint32_t> index,
                                                           int hiddenArguments) const {
    if (!index) return std::nullopt;
    auto rec = record(*index);
    if (!rec || (rec->leaf != lfProcedure && rec->leaf != lfMFunction)) return std::nullopt;
    auto& r = rec->reader;
    const std::uint32_t returnType = r.readU32();
    std::uint32_t classType = 0;
    std::uint32_t thisType = 0;
    // Member function records have class and this types between return type and convention; from
    // the convention on both layouts agree.
    if (rec->leaf == lfMFunction) {
        classType = r.readU32();
        thisType = r.readU32();
    }
    const std::uint8_t convention = r.readU8();
    const std::uint8_t options = r.readU8();
    // The parameter count stored here is skipped; the one in the argument list is used.
    r.skip(2);
    const std::uint32_t listIndex = r.readU32();
    if (r.failed()) return std::nullopt;
    auto list = record(listIndex);
    if (!list || list->leaf != lfArgList) return std::nullopt;
    auto& lr = list->reader;
    const std::uint32_t count = lr.readU32();
    // The limit on count bounds the loop below when the record is damaged.
    if (lr.failed() || count > 4095 || hiddenArguments < 0 || hiddenArguments > 2) return std::nullopt;

    struct Entry {
        std::int64_t size;
        ArgumentClass kind;
        int vectorElements = 0;  // member arrays of vector size taken as vectors
        int arrayElements = 0;   // and as arrays
    };
    const bool vectorcall = convention == cvNearVectorcall;
    std::vector<Entry> entries;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (lr.remaining() < 4) return std::nullopt;
        const std::uint32_t type = lr.readU32();
        // Type 0 marks a variable argument list, whose byte count differs from call to call.
        if (type == 0) return std::nullopt;
        // An argument of unknown size leaves the whole count unknown.
        const auto known = typeSize(type);
        if (!known) return std::nullopt;
        std::int64_t size = *known;
        if (size < 0 || size > (std::int64_t{1} << 40)) return std::nullopt;
        // The stack is filled in units of four bytes: 1 becomes 4, 6 becomes 8, and 10 becomes 12.
        size = size <= 4 ? 4 : (size + 3) / 4 * 4;
        const ArgumentClass kind = argumentClass(type);
        Entry entry{size, kind};
        if (kind == ArgumentClass::vector) {
            // Only vectorcall is known to pass vectors in XMM registers, and only these sizes.
            if (!vectorcall || (*known != 16 && *known != 32)) return std::nullopt;
        } else if (kind == ArgumentClass::aggregate && vectorcall) {
            const ClassShape shape = classShape(type);
            // Without a shape it is open whether the aggregate travels in XMM registers or on the
            // stack.
            if (!shape.classified) return std::nullopt;
            entry.vectorElements = shape.vectorElements;
            entry.arrayElements = shape.arrayElements;
        }
        entries.push_back(entry);
    }
    // A constructor of a class with virtual bases takes a last hidden flag:
    // whether it builds the most derived object.
    constexpr std::uint8_t constructorOption = 0x02;
    constexpr std::uint8_t constructorWithVirtualBasesOption = 0x04;
    // Either the record states the virtual bases itself, or it marks a constructor and the class's
    // field list shows them.
    if ((options & constructorWithVirtualBasesOption) ||
        ((options & constructorOption) && classType != 0 && classShape(classType).hasVirtualBases)) {
        ++hiddenArguments;
    }
    // Appended behind the listed arguments, so with the register conventions they get ECX or EDX
    // only if those are still free.
    for (int i = 0; i < hiddenArguments; ++i) entries.push_back({4, ArgumentClass::registerSized});

    // The this pointer and the hidden return pointer are four bytes each,
    // before the listed arguments.
    const bool hasThis = rec->leaf == lfMFunction && thisType != 0 && thisType != 3;
    const bool returnsThroughMemory = returnsThroughPointer(returnType, hasThis);
    ClassShape returnShape;
    // Only this combination can return a vector aggregate in registers, so the shape is not needed
    // elsewhere.
    if (vectorcall && returnsThroughMemory && !hasThis) {
        returnShape = classShape(returnType);
        if (!returnShape.classified) return std::nullopt;
    }
    const bool hiddenReturn = returnsThroughMemory;
    // fastcall and vectorcall: this, then the hidden return pointer, then the
    // first two register-sized integers wherever they stand take ECX and EDX.
    // vectorcall passes the first six floating point and vector values in XMM
    // registers, then vector aggregates (of elements[i] elements) in the XMM
    // registers left, as they come; what does not fit goes by reference, as a
    // pointer.
    const auto registerConventionBytes = [&](const std::vector<int>& elements, bool hidden) {
        std::int64_t sum = 0;
        int registersLeft = 2 - (hasThis ? 1 : 0);
        if (hidden) {
            if (registersLeft > 0) --registersLeft;
            else sum += 4;
        }
        const auto inVectorRegister = [&](const Entry& e) {
            return vectorcall && (e.kind == ArgumentClass::floatingPoint || e.kind == ArgumentClass::vector);
        };
        // Counted ahead of the loop because these values have precedence over aggregates, even
        // over ones that stand before them. Four doubles leave two registers, so an aggregate of
        // three floats does not fit and becomes a pointer.
        const int vectorValues = static_cast<int>(std::count_if(entries.begin(), entries.end(), inVectorRegister));
        int vectorRegistersLeft = vectorcall ? 6 - std::min(vectorValues, 6) : 0;
        int vectorValuesSeen = 0;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            // A copy, because the entry may be turned into a pointer for this reading while other
            // readings need the original.
            Entry e = entries[i];
            if (inVectorRegister(e)) {
                // The seventh and later values become four-byte pointers, which may still take ECX
                // or EDX below.
                if (++vectorValuesSeen <= 6) continue;
                e = {4, ArgumentClass::registerSized};
            } else if (vectorcall && elements[i] > 0) {
                // An aggregate is not split: it gets a register for each element or none. A
                // smaller one after it may still fit.
                if (elements[i] <= vectorRegistersLeft) {
                    vectorRegistersLeft -= elements[i];
                    continue;
                }
                e = {4, ArgumentClass::registerSized};
            }
            if (e.kind == ArgumentClass::registerSized && registersLeft > 0) {
                --registersLeft;
                continue;
            }
            if (e.kind == ArgumentClass::wideInteger) registersLeft = 0;
            if (e.kind == ArgumentClass::onStackTakingRegisters) {
                // A member pointer of 8 bytes uses up two slots, and its size is added to the sum
                // all the same.
                const int slots = static_cast<int>(e.size / 4);
                registersLeft = slots > registersLeft ? 0 : registersLeft - slots;
            }
            sum += e.size;
        }
        return sum;
    };
    std::int64_t total = 0;
    switch (convention) {
    case cvNearPascal:
    case cvFarPascal:
    case cvNearStdcall:
    case cvFarStdcall:
        // Nothing travels in registers here, so this counts as well. A free stdcall function
        // taking (char, double) removes 4 + 8 = 12 bytes.
        total = (hasThis ? 4 : 0) + (hiddenReturn ? 4 : 0);
        for (const auto& e : entries) total += e.size;
        return total;
    case cvThiscall:  // this in ECX
        total = hiddenReturn ? 4 : 0;
        for (const auto& e : entries) total += e.size;
        return total;
    case cvNearFastcall:
    case cvFarFastcall:
    case cvNearVectorcall: {
        // A member array of vector size is either a vector or an array: the
        // count is known only when both readings of every such aggregate agree.
        std::vector<Entry*> ambiguous;
        // The pointers are compared with entry addresses below, so entries must not grow from here
        // on.
        for (auto& e : entries)
            if (e.vectorElements != e.arrayElements) ambiguous.push_back(&e);
        const bool ambiguousReturn = returnShape.vectorElements != returnShape.arrayElements;
        // An ambiguous return type adds one more reading choice, on the bit above those of the
        // arguments.
        const std::size_t readings = ambiguous.size() + (ambiguousReturn ? 1 : 0);
        constexpr std::size_t maximumReadings = 8;
        // The work doubles with each choice; eight of them already make 256 rounds.
        if (readings > maximumReadings) return std::nullopt;
        std::optional<std::int64_t> agreed;
        // Bit k selects the array reading for the k-th ambiguous aggregate. With two of them and
        // an ambiguous return there are eight rounds, and round 5 (binary 101) reads the first as
        // arrays, the second as vectors and the return as arrays. With no ambiguity the loop runs
        // once.
        for (std::uint32_t asArrays = 0; asArrays < (1u << readings); ++asArrays) {
            std::vector<int> elements;
            elements.reserve(entries.size());
            std::size_t next = 0;
            for (const auto& e : entries) {
                // ambiguous keeps the order of entries, so comparing with the next one is enough;
                // next moves on only after a hit.
                const bool isAmbiguous = next < ambiguous.size() && ambiguous[next] == &e;
                elements.push_back(isAmbiguous && ((asArrays >> next++) & 1) ? e.arrayElements : e.vectorElements);
            }
            const int returnElements = ambiguousReturn && ((asArrays >> ambiguous.size()) & 1)
                                           ? returnShape.arrayElements
                                           : returnShape.vectorElements;
            // vectorcall returns a vector aggregate of a free function in XMM registers.
            const std::int64_t bytes =
                registerConventionBytes(elements, hiddenReturn && !(vectorcall && returnElements > 0));
            // Two readings with different counts leave the answer open.
            if (agreed && *agreed != bytes) return std::nullopt;
            agreed = bytes;
        }
        return agreed;
    }
    // This includes conventions whose caller removes the arguments.
    default: return std::nullopt;
    }
}

// The leaf members of a type as the vector conventions see them: one kind
// (float, double, or a vector by size and element) and how many, or mixed.
struct TypeTable::Leaves {
    std::uint32_t kind = 0;  // 0 until the first leaf
    std::int64_t count = 0;
    std::int64_t leafSize = 0;
    // Once cleared it stays cleared: the type is known not to be a vector aggregate.
    bool homogeneous = true;
    // Tells classShape that the other reading could give another result.
    bool sawVectorSizedArray = false;
    bool hasVirtualBases = false;  // of the outermost class

    static constexpr std::int64_t maximumCount = 4;
    // Records one classification may visit: nested wide members would
    // otherwise cost their width to the power of the depth.
    static constexpr int maximumVisits = 400;

    // Further leaves cannot turn the result back into a vector aggregate, so the walks stop here.
    bool settled() const { return !homogeneous || count > maximumCount; }

    // times leaves of one kind; false when the kinds cannot be told apart.
    bool add(std::uint32_t leafKind, std::int64_t size, std::int64_t times) {
        if (kind != 0 && kind != leafKind) {
            // Vectors of one size with other elements may count as one type.
            if (kind >= vectorKind && leafKind >= vectorKind && (kind >> 8) == (leafKind >> 8)) return false;
            homogeneous = false;
        }
        kind = leafKind;
        leafSize = size;
        // Capped at five, which already means too many, so a huge array cannot overflow the count.
        count = std::min(count + times, maximumCount + 1);
        return true;
    }
    // The leaves must fill the class exactly. Three floats in 12 bytes give 3; the same three
    // padded to 16 bytes give 0.
    int elements(std::optional<std::int64_t> classSize) const {
        if (!homogeneous || count < 1 || count > maximumCount || !classSize || count * leafSize != *classSize) return 0;
        return static_cast<int>(count);
    }
    // Marks vector kinds, with the vector size from bit 8 up and the element code in the low byte.
    // A 16-byte vector of float is 0x11040 and one of double is 0x11041; they agree above the low
    // byte, so add cannot tell whether they count as one type.
    static constexpr std::uint32_t vectorKind = 0x10000;
};

// Adds the leaves of one member type. False means the type could not be classified; true with
// homogeneous cleared means it is known to be no vector aggregate. Callers must keep these apart,
// as the first makes the stack count unknown and the second puts the argument on the stack.
bool TypeTable::gatherLeaves(std::uint32_t index, bool arraysAsVectors, int depth, Leaves& leaves, int& visits) const {
    constexpr std::uint32_t primitiveFloat = 0x40;
    constexpr std::uint32_t primitiveDouble = 0x41;
    if (depth > 8 || leaves.settled()) return true;
    // The budget is shared by the whole recursion and, once below zero, makes the callers give up
    // too.
    if (--visits < 0) return false;
    if (index < first_) {
        const std::uint32_t base = index & 0xFF;
        // The mode must be 0, because a pointer to float has the same low byte as float.
        if (((index >> 8) & 0xF) == 0 && (base == primitiveFloat || base == primitiveDouble))
            return leaves.add(base, base == primitiveFloat ? 4 : 8, 1);
        leaves.homogeneous = false;
        return true;
    }
    auto rec = record(resolvedForward(index));
    if (!rec) return false;
    switch (rec->leaf) {
    case lfModifier: return gatherLeaves(rec->reader.readU32(), arraysAsVectors, depth + 1, leaves, visits);
    case lfUnion: return false;
    case lfArray: {
        const std::uint32_t element = rec->reader.readU32();
        rec->reader.skip(4);
        const std::uint64_t size = numericLeaf(rec->reader);
        const auto elementSize = typeSize(element);
        // The test for a positive element size must come before the remainder, which would
        // otherwise divide by zero.
        if (rec->reader.failed() || !elementSize || *elementSize <= 0 || size % std::uint64_t(*elementSize) != 0)
            return false;
        // A 16-byte array of float can be one vector of 16 bytes or four floats. The flag is set
        // under both readings, while arraysAsVectors picks which one is counted.
        if ((size == 16 || size == 32) && element < first_ && ((element >> 8) & 0xF) == 0) {
            leaves.sawVectorSizedArray = true;
            if (arraysAsVectors) return leaves.add(Leaves::vectorKind | std::uint32_t(size << 8) | (element & 0xFF),
                                                   std::int64_t(size), 1);
        }
        // The element is gathered on its own and then multiplied: two elements of two floats each
        // add four leaves.
        Leaves inner;
        if (!gatherLeaves(element, arraysAsVectors, depth + 1, inner, visits)) return false;
        leaves.sawVectorSizedArray |= inner.sawVectorSizedArray;
        const std::uint64_t times = size / std::uint64_t(*elementSize);
        if (times == 0) return true;
        if (!inner.homogeneous || inner.count == 0) {
            leaves.homogeneous = false;
            return true;
        }
        // times is capped before the multiplication, so a large array cannot overflow it; five is
        // enough to exceed the maximum.
        return leaves.add(inner.kind, inner.leafSize,
                          std::min<std::uint64_t>(times, Leaves::maximumCount + 1) * std::uint64_t(inner.count));
    }
    default:
        if (isClassLeaf(rec->leaf)) {
            // A member of class type is judged by itself against its own size, so padding inside
            // it rules out the outer class as well.
            Leaves inner;
            if (!gatherFields(*rec, arraysAsVectors, depth + 1, inner, visits)) return false;
            leaves.sawVectorSizedArray |= inner.sawVectorSizedArray;
            const TagInfo info = readTag(rec->leaf, rec->reader);
            const int count = inner.hasVirtualBases ? 0 : inner.elements(std::int64_t(info.size));
            if (count == 0) {
                // An empty member takes no register; anything else that is no vector aggregate spoils it.
                if (inner.count != 0 || !inner.homogeneous || info.size > 1) leaves.homogeneous = false;
                return true;
            }
            return leaves.add(inner.kind, inner.leafSize, count);
        }
        // Integers, pointers, enumerations, bit fields.
        leaves.homogeneous = false;
        return true;
    }
}

// Walks the field lists of a class and passes its data members to gatherLeaves. A member that
// merely cannot be classified clears classified and the walk goes on, since virtual bases further
// on still matter to argumentStackBytes. Bytes that cannot be followed, or a spent budget, return
// false at once.
bool TypeTable::gatherFields(const Record& rec, bool arraysAsVectors, int depth, Leaves& leaves, int& visits) const {
    constexpr std::uint16_t lfBaseClass = 0x1400;
    constexpr std::uint16_t lfVirtualBaseClass = 0x1401;
    constexpr std::uint16_t lfIndirectVirtualBaseClass = 0x1402;
    constexpr std::uint16_t lfIndex = 0x1404;
    constexpr std::uint16_t lfVirtualFunctionTable = 0x1409;
    constexpr std::uint16_t lfEnumerate = 0x1502;
    constexpr std::uint16_t lfMember = 0x150D;
    constexpr std::uint16_t lfStaticMember = 0x150E;
    constexpr std::uint16_t lfMethod = 0x150F;
    constexpr std::uint16_t lfNestedType = 0x1510;
    constexpr std::uint16_t lfOneMethod = 0x1511;
    constexpr int maximumLists = 64;

    ByteReader header = rec.reader;
    // Past count and property to the field list index.
    header.skip(4);
    std::uint32_t list = header.readU32();
    if (header.failed()) return false;
    bool classified = true;
    // A long member list is split over several records, linked by an lfIndex entry; the bound
    // stops links that form a circle.
    for (int lists = 0; list != 0 && lists < maximumLists; ++lists) {
        // Only the outermost class's virtual bases matter once the leaves are settled.
        if (depth > 0 && leaves.settled()) return classified;
        if (--visits < 0) return false;
        auto fields = record(list);
        // Cleared so that the loop goes on only if this record names a continuation.
        list = 0;
        if (!fields || fields->leaf != lfFieldList) return false;
        auto& r = fields->reader;
        while (r.offset() + 2 <= fields->end && !r.failed()) {
            if (depth > 0 && leaves.settled()) return classified;
            const std::uint16_t kind = r.readU16();
            switch (kind) {
            // A base's members would count; they are not gathered.
            case lfBaseClass: r.skip(6); numericLeaf(r); classified = false; break;
            case lfVirtualBaseClass:
            case lfIndirectVirtualBaseClass:
                // Attributes, base type and virtual base pointer type. The two numbers that follow
                // must be consumed to reach the next member.
                r.skip(10);
                numericLeaf(r);
                numericLeaf(r);
                leaves.hasVirtualBases = true;
                leaves.homogeneous = false;
                break;
            case lfIndex: r.skip(2); list = r.readU32(); break;
            // The class holds a vtable pointer, which is no floating point or vector leaf.
            case lfVirtualFunctionTable: r.skip(6); leaves.homogeneous = false; break;
            case lfEnumerate: r.skip(2); numericLeaf(r); r.readCString(); break;
            case lfMember: {
                r.skip(2);
                const std::uint32_t type = r.readU32();
                numericLeaf(r);
                r.readCString();
                if (!gatherLeaves(type, arraysAsVectors, depth, leaves, visits)) {
                    // With the budget spent nothing more can be learned; otherwise only this
                    // member is undecided.
                    if (visits < 0) return false;
                    classified = false;
                }
                break;
            }
            case lfStaticMember: r.skip(6); r.readCString(); break;
            case lfMethod: r.skip(6); r.readCString(); break;
            case lfNestedType: r.skip(6); r.readCString(); break;
            case lfOneMethod: {
                const std::uint16_t attributes = r.readU16();
                r.skip(4);
                // Bits 2 to 4 hold the method kind. Taking the extra four bytes for the wrong kind
                // would put the name and the members behind it out of step.
                const int methodProperty = (attributes >> 2) & 7;
                if (methodProperty == 4 || methodProperty == 6) r.skip(4);  // introducing virtual: vtable offset
                r.readCString();
                break;
            }
            default: return false;  // unknown member: what follows cannot be found
            }
            // Members are padded to four bytes with 0xF0 + count.
            while (r.offset() < fields->end && r.bytes()[static_cast<size_t>(r.offset())] >= 0xF0) r.skip(1);
        }
        // A failed read means that the members seen so far may be incomplete.
        if (r.failed()) return false;
    }
    return classified;
}

// Classifies a class under both readings of its vector-sized arrays. A 16-byte structure holding
// one array of four floats gets vectorElements 1 and arrayElements 4. Unions and types that are no
// class get the default shape.
TypeTable::ClassShape TypeTable::classShape(std::uint32_t index) const {
    ClassShape shape;
    auto rec = record(resolvedForward(index));
    // The target of a modifier may itself be a forward reference, so it is resolved in each round.
    for (int depth = 0; rec && rec->leaf == lfModifier && depth < 8; ++depth) rec = record(resolvedForward(rec->reader.readU32()));
    if (!rec || !isClassLeaf(rec->leaf)) return shape;
    const auto size = std::int64_t(readTag(rec->leaf, rec->reader).size);
    int visits = Leaves::maximumVisits;
    Leaves asVectors;
    shape.classified = gatherFields(*rec, true, 0, asVectors, visits);
    // Taken over even when the class was not classified, since the constructor test in
    // argumentStackBytes uses this field alone.
    shape.hasVirtualBases = asVectors.hasVirtualBases;
    shape.vectorElements = asVectors.elements(size);
    // Without a vector-sized array both readings are the same, and argumentStackBytes does not
    // treat the type as ambiguous.
    shape.arrayElements = shape.vectorElements;
    if (shape.classified && asVectors.sawVectorSizedArray) {
        Leaves asArrays;
        // The second walk gets a full budget of its own, as the first one has used up part of it.
        visits = Leaves::maximumVisits;
        shape.classified = gatherFields(*rec, false, 0, asArrays, visits);
        shape.arrayElements = asArrays.elements(size);
    }
    return shape;
}

} // namespace kx
