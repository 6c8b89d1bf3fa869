/*
 * Builds CodeView type streams in memory and checks what TypeTable makes of them: header checks,
 * type sizes, C++ type texts, declarations and the number of argument bytes a function takes on
 * the stack. Each test adds records to a TypeStream, keeps the returned indexes to refer to them
 * from later records, and then calls table() to parse the finished stream. Fields and the small
 * helpers below it lay out the record bodies. The last two tests feed types whose full expansion
 * would be enormous, to show that the work stays bounded.
 */
#include "debuginfo/TypeTable.h"

#include "MsfWriter.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

using testing::appendU16;
using testing::appendU32;

// Builds a type stream record by record; indexes start at 0x1000.
class TypeStream {
public:
    // The length word counts the two leaf bytes but not itself: a modifier with six bytes of
    // fields gets length 8 and takes 10 bytes in the stream. The returned index follows from the
    // order of calls, 0x1000 for the first record, 0x1001 for the second, so a record has to be
    // added before another can name it.
    std::uint32_t add(std::uint16_t leaf, const Bytes& fields) {
        Bytes record;
        appendU16(record, static_cast<std::uint16_t>(fields.size() + 2));
        appendU16(record, leaf);
        record.insert(record.end(), fields.begin(), fields.end());
        records_.insert(records_.end(), record.begin(), record.end());
        return 0x1000 + count_++;
    }
    // Five words are written, then zeros up to headerSize, then the records. The end index stands
    // at offset 12 and the record byte count at 16; HeaderRules patches offset 12 directly, so the
    // order of these words must stay. A headerSize below 20 would cut into them.
    Bytes bytes(std::uint32_t version = 20040203, std::uint32_t headerSize = 56) const {
        Bytes out;
        appendU32(out, version);
        appendU32(out, headerSize);
        appendU32(out, 0x1000);
        appendU32(out, 0x1000 + count_);
        appendU32(out, static_cast<std::uint32_t>(records_.size()));
        out.resize(headerSize, 0);
        out.insert(out.end(), records_.begin(), records_.end());
        return out;
    }
    // The table is parsed from the records added so far, and a record added afterwards is not in
    // it. The tests therefore create their types first and call this last.
    TypeTable table() const {
        auto t = TypeTable::make(bytes());
        EXPECT_TRUE(t.has_value());
        return *t;
    }

private:
    Bytes records_;
    std::uint32_t count_ = 0;
};

// Appends the fields of one record in order. Each call returns the object itself, so calls can be
// chained, and the conversion to Bytes lets a finished chain be passed straight to
// TypeStream::add.
struct Fields {
    Bytes b;
    Fields& u8(std::uint8_t v) { b.push_back(v); return *this; }
    Fields& u16(std::uint16_t v) { appendU16(b, v); return *this; }
    Fields& u32(std::uint32_t v) { appendU32(b, v); return *this; }
    Fields& str(const std::string& s) { b.insert(b.end(), s.begin(), s.end()); b.push_back(0); return *this; }
    operator Bytes() const { return b; }
};

// Indexes below 0x1000 are built-in types and have no record. The low byte picks the type and the
// next hex digit the pointer mode: 0x74 is int, 0x0474 a 32-bit int* and 0x0674 a 64-bit one.
constexpr std::uint32_t tInt = 0x74, tChar = 0x70, tDouble = 0x41, tFloat = 0x40, tInt64 = 0x13, tVoid = 0x03;

// Writes member count, property, three type indexes, size and name, an order shared by classes and
// structures. The size goes in as a plain 16-bit number, a form CodeView allows below 0x8000.
// Property 0x80 marks a forward reference and 0x02 a type with a constructor.
Bytes structure(const std::string& name, std::uint16_t size, std::uint16_t property = 0) {
    return Fields().u16(0).u16(property).u32(0).u32(0).u32(0).u16(size).str(name);
}
// In the attributes the low five bits are the pointer kind (0x0A 32-bit, 0x0C 64-bit), the next
// three the mode, 0x200 is volatile, 0x400 const, and the size in bytes starts at bit 13.
Bytes pointerTo(std::uint32_t type, std::uint32_t attributes) { return Fields().u32(type).u32(attributes); }
// The 16-bit parameter count before the list index stays 0 here, so the expected parameters in the
// tests must come from the argument list itself.
Bytes procedure(std::uint32_t ret, std::uint8_t cc, std::uint32_t args) {
    return Fields().u32(ret).u8(cc).u8(0).u16(0).u32(args);
}
Bytes argumentList(const std::vector<std::uint32_t>& types) {
    Fields f;
    f.u32(static_cast<std::uint32_t>(types.size()));
    for (auto t : types) f.u32(t);
    return f;
}

TEST(TypeTable, HeaderRules) {
    TypeStream s;
    s.add(TypeTable::lfModifier, Fields().u32(tInt).u16(1));
    EXPECT_TRUE(TypeTable::make(s.bytes()).has_value());
    EXPECT_FALSE(TypeTable::make(s.bytes(12345)).has_value());
    // bytes() places the records at 52 as well, so the stream agrees with itself and is refused
    // for its header size alone.
    EXPECT_FALSE(TypeTable::make(s.bytes(20040203, 52)).has_value());
    Bytes shortRecords = s.bytes();
    // One byte fewer than the record size in the header announces.
    shortRecords.pop_back();
    EXPECT_FALSE(TypeTable::make(shortRecords).has_value());
    Bytes endBelowBegin = s.bytes();
    testing::putU32(endBelowBegin, 12, 0xFFF);
    EXPECT_FALSE(TypeTable::make(endBelowBegin).has_value());

    // An index range that begins and ends at 0x1000 is valid and gives a table without records,
    // not a failure.
    TypeStream empty;
    auto none = TypeTable::make(empty.bytes());
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->offsets().empty());
    EXPECT_FALSE(none->record(0x1000).has_value());

    // Records that run out before the index range ends give a shorter table.
    Bytes truncated = s.bytes();
    // The end index now claims five records, 0x1000 to 0x1004, while the stream holds one.
    testing::putU32(truncated, 12, 0x1005);
    auto partial = TypeTable::make(truncated);
    ASSERT_TRUE(partial.has_value());
    EXPECT_EQ(partial->offsets().size(), 1u);
    EXPECT_FALSE(partial->record(0x1001).has_value());
}

TEST(TypeTable, SizesAndNames) {
    TypeStream s;
    const auto ptr64 = s.add(TypeTable::lfPointer, pointerTo(tInt, 0x0C));
    const auto ptr32 = s.add(TypeTable::lfPointer, pointerTo(tInt, 0x0A));
    // The kind says 32-bit, but the size bits hold 0x10000 >> 13 = 8. The expected size is 8, so a
    // size given there goes before the kind.
    const auto ptrSized = s.add(TypeTable::lfPointer, pointerTo(tInt, 0x1000A));
    // An array record stores its whole size in bytes, not a count. The bound is derived: 40 bytes
    // of four-byte int give int[10], and fooArray's 36 bytes of the 12-byte Foo give Foo[3].
    const auto array = s.add(TypeTable::lfArray, Fields().u32(tInt).u32(0x22).u16(40).str(""));
    const auto foo = s.add(TypeTable::lfStructure, structure("Foo", 12));
    const auto unionType = s.add(TypeTable::lfUnion, Fields().u16(0).u16(0).u32(0).u16(8).str("U"));
    // An enum record has no size of its own; it comes from the underlying type, here 0x21, an
    // unsigned 16-bit integer, hence 2.
    const auto enumType = s.add(TypeTable::lfEnum, Fields().u16(0).u16(0).u32(0x21).u32(0).str("E"));
    const auto constVolatileInt = s.add(TypeTable::lfModifier, Fields().u32(tInt).u16(3));
    const auto pointerText = s.add(TypeTable::lfPointer, pointerTo(tInt, 0x0A));
    // Modifier bits 1 and 2 are const and volatile. On a pointer they qualify the pointer itself,
    // so they are written after the star; on a plain int they come before the name. cvPointerChar
    // reaches the same form through its own attribute bits.
    const auto constPointer = s.add(TypeTable::lfModifier, Fields().u32(pointerText).u16(3));
    const auto cvPointerChar = s.add(TypeTable::lfPointer, pointerTo(tChar, 0x60A));
    const auto unnamed = s.add(TypeTable::lfStructure, structure("", 4));
    const auto unnamedUnion = s.add(TypeTable::lfUnion, Fields().u16(0).u16(0).u32(0).u16(8).str(""));
    const auto constFoo = s.add(TypeTable::lfModifier, Fields().u32(foo).u16(1));
    const auto pointerConstFoo = s.add(TypeTable::lfPointer, pointerTo(constFoo, 0x40A));
    const auto constPointerConstFoo = s.add(TypeTable::lfModifier, Fields().u32(pointerConstFoo).u16(1));
    const auto fooArray = s.add(TypeTable::lfArray, Fields().u32(foo).u32(0x22).u16(36).str(""));
    const auto table = s.table();

    EXPECT_EQ(table.typeSize(0x0474), 4);
    EXPECT_EQ(table.typeSize(0x0674), 8);
    EXPECT_EQ(table.typeSize(0x0074), 4);
    EXPECT_FALSE(table.typeSize(0x0000).has_value());
    EXPECT_EQ(table.typeSize(ptr64), 8);
    EXPECT_EQ(table.typeSize(ptr32), 4);
    EXPECT_EQ(table.typeSize(ptrSized), 8);
    EXPECT_EQ(table.typeSize(array), 40);
    EXPECT_EQ(table.typeSize(unionType), 8);
    EXPECT_EQ(table.typeSize(enumType), 2);

    const std::pair<std::uint32_t, const char*> names[] = {
        {0x0403, "void*"},
        {0x0474, "int*"},
        {0x0000, "?"},
        {0x0400, "?*"},
        {constVolatileInt, "const volatile int"},
        {constPointer, "int* const volatile"},
        {cvPointerChar, "char* const volatile"},
        {array, "int[10]"},
        {fooArray, "Foo[3]"},
        {unnamed, "<unnamed-type>"},
        {unnamedUnion, ""},
        {enumType, "E"},
        {0xFFFF, "?"},
    };
    for (const auto& [index, text] : names) EXPECT_EQ(table.typeName(index), text) << index;
    // The name has 18 characters, more than the 10 passed here. It is given up whole for an
    // ellipsis, U+2026 in UTF-8, rather than cut in the middle.
    EXPECT_EQ(table.typeName(constVolatileInt, 10), "\xE2\x80\xA6");

    // pointee has to look through three layers here: the const on the pointer, the pointer, and
    // the const on Foo. It gives no name for a pointer to int or for a type that is no pointer.
    EXPECT_EQ(table.pointee(constPointerConstFoo), "Foo");
    EXPECT_FALSE(table.pointee(ptr32).has_value());
    EXPECT_FALSE(table.pointee(foo).has_value());
}

TEST(TypeTable, ForwardReferencesResolveByName) {
    TypeStream s;
    const auto forward = s.add(TypeTable::lfStructure, structure("Later", 0, 0x80));
    // The array's element is the forward reference, whose own size is 0. The bound can be worked
    // out only from the later definition of 24 bytes: 72 / 24 = 3.
    const auto array = s.add(TypeTable::lfArray, Fields().u32(forward).u32(0x22).u16(72).str(""));
    const auto args = s.add(TypeTable::lfArgList, argumentList({forward, tInt}));
    const auto stdcall = s.add(TypeTable::lfProcedure, procedure(tInt, 7, args));
    s.add(TypeTable::lfStructure, structure("Later", 24));
    // Two different definitions of one name: the reference stays unresolved.
    const auto twice = s.add(TypeTable::lfStructure, structure("Twice", 0, 0x80));
    s.add(TypeTable::lfStructure, structure("Twice", 8));
    s.add(TypeTable::lfStructure, structure("Twice", 16));
    const auto table = s.table();
    EXPECT_EQ(table.typeSize(forward), 24);
    EXPECT_EQ(table.typeName(array), "Later[3]");
    // The structure counts with its resolved 24 bytes, plus 4 for the int.
    EXPECT_EQ(table.argumentStackBytes(stdcall), 28);
    EXPECT_EQ(table.typeSize(twice), 0);  // the forward reference itself
}

TEST(TypeTable, ArgumentStackBytes) {
    TypeStream s;
    const auto twelve = s.add(TypeTable::lfStructure, structure("Twelve", 12));
    const auto four = s.add(TypeTable::lfStructure, structure("Four", 4));
    // The argument list is added while the procedure's fields are still being built, so it gets
    // the lower index and the procedure can refer to it.
    auto function = [&](std::uint8_t cc, const std::vector<std::uint32_t>& types) {
        return s.add(TypeTable::lfProcedure, procedure(tInt, cc, s.add(TypeTable::lfArgList, argumentList(types))));
    };
    // Each argument takes a multiple of four bytes: the char is widened to 4, the double takes 8
    // and the structure 12, together 24.
    const auto stdcallMixed = function(7, {tChar, tDouble, twelve});
    const auto fastInts = function(4, {tInt, tInt, tDouble});
    const auto fastDoubleFirst = function(4, {tDouble, tInt});
    // Under fastcall the first two fitting integers go into ECX and EDX, wherever they stand in
    // the list. Here the first and third arguments do, leaving the double and the last int: 8 + 4
    // = 12.
    const auto fastThree = function(4, {tInt, tDouble, tInt, tInt});
    // A structure goes on the stack even when it would fit a register, and so does the float
    // below. Neither uses up a register, so both ints after them still get one and 4 bytes remain.
    const auto fastStruct = function(4, {four, tInt, tInt});
    const auto fastFloat = function(4, {tFloat, tInt, tInt});
    const auto fastWide = function(4, {tChar, tInt64, tInt});
    // No count is expected for cdecl, where the caller clears the stack, nor for a list ending in
    // type 0, which stands for the ellipsis. An empty list is different: its count is known and is
    // 0.
    const auto cdecl = function(0, {tInt});
    const auto variadic = function(7, {tInt, 0});
    const auto empty = function(7, {});
    const auto table = s.table();
    EXPECT_EQ(table.argumentStackBytes(stdcallMixed), 24);
    EXPECT_EQ(table.argumentStackBytes(fastInts), 8);
    EXPECT_EQ(table.argumentStackBytes(fastDoubleFirst), 8);  // the int still goes in ECX
    EXPECT_EQ(table.argumentStackBytes(fastThree), 12);
    EXPECT_EQ(table.argumentStackBytes(fastStruct), 4);
    EXPECT_EQ(table.argumentStackBytes(fastFloat), 4);
    EXPECT_EQ(table.argumentStackBytes(fastWide), 12);  // no register after a 64-bit integer
    EXPECT_FALSE(table.argumentStackBytes(cdecl).has_value());
    EXPECT_FALSE(table.argumentStackBytes(variadic).has_value());
    EXPECT_EQ(table.argumentStackBytes(empty), 0);
    EXPECT_FALSE(table.argumentStackBytes(std::nullopt).has_value());
}

TEST(TypeTable, ArgumentStackBytesOfThisAndReturnedStructures) {
    TypeStream s;
    const auto twelve = s.add(TypeTable::lfStructure, structure("Twelve", 12));
    const auto four = s.add(TypeTable::lfStructure, structure("Four", 4));
    const auto eight = s.add(TypeTable::lfStructure, structure("Eight", 8));
    // Property 0x02 changes how the type is returned. Four has the same four bytes and comes back
    // in EAX, but a Built goes through a hidden pointer, which adds 4 to the stack in the cases
    // below.
    const auto built = s.add(TypeTable::lfStructure, structure("Built", 4, 0x02));  // has a constructor
    const auto fourForward = s.add(TypeTable::lfStructure, structure("Four", 0, 0x80));
    const auto owner = s.add(TypeTable::lfClass, structure("Owner", 4));
    const auto thisPointer = s.add(TypeTable::lfPointer, pointerTo(owner, 0x0A));
    auto arguments = [&](const std::vector<std::uint32_t>& types) {
        return s.add(TypeTable::lfArgList, argumentList(types));
    };
    auto function = [&](std::uint32_t ret, std::uint8_t cc, const std::vector<std::uint32_t>& types) {
        return s.add(TypeTable::lfProcedure, procedure(ret, cc, arguments(types)));
    };
    // A member function record also names its class and the type of its this pointer. A thisType
    // of 0 means a static function, which gets no this argument.
    auto member = [&](std::uint32_t ret, std::uint8_t cc, const std::vector<std::uint32_t>& types,
                      std::uint32_t thisType) {
        const auto list = arguments(types);
        return s.add(TypeTable::lfMFunction, Fields().u32(ret).u32(owner).u32(thisType).u8(cc).u8(0).u16(0).u32(list));
    };
    constexpr std::uint8_t stdcall = 7, fastcall = 4, thiscall = 11, vectorcall = 24;
    // 32-bit member pointers of four bytes: modes 2 (data) and 3 (function), then the class.
    const auto dataMember = s.add(TypeTable::lfPointer, Fields().u32(tInt).u32(0x804A).u32(owner));
    const auto functionMember = s.add(TypeTable::lfPointer, Fields().u32(tInt).u32(0x806A).u32(owner));
    constexpr std::uint32_t nullptrType = 0x0103;
    const auto unionType = s.add(TypeTable::lfUnion, Fields().u16(0).u16(0).u32(0).u16(8).str("U"));
    const auto unionArgument = function(tInt, stdcall, {unionType, tInt});
    // Writing out these entries adds records to the stream, so the list must stand before
    // s.table(). A worked case: the thiscall member returning Twelve has this in ECX, and the
    // hidden return pointer and the int on the stack, 4 + 4 = 8. In the vectorcall member with
    // three ints, this takes ECX and the first int EDX, which leaves 8.
    const std::pair<std::uint32_t, std::int64_t> cases[] = {
        {member(tInt, stdcall, {tInt, tInt}, thisPointer), 12},      // this on the stack
        {member(four, stdcall, {tInt, tInt}, thisPointer), 16},      // and the hidden return pointer
        {member(four, thiscall, {}, thisPointer), 4},                // this in ECX
        {member(twelve, thiscall, {tInt}, thisPointer), 8},
        {member(tInt, fastcall, {tInt, tInt}, thisPointer), 4},      // this in ECX, a in EDX
        {member(twelve, fastcall, {tDouble}, thisPointer), 8},       // the return pointer in EDX
        {member(four, fastcall, {tInt, tInt}, 0), 0},                // static: returned in EAX
        {member(tInt, vectorcall, {tInt, tInt, tInt}, thisPointer), 8},
        {function(four, stdcall, {tInt}), 4},                        // returned in EAX
        {function(fourForward, stdcall, {tInt}), 4},
        {function(eight, stdcall, {tInt}), 4},                       // in EDX:EAX
        {function(twelve, stdcall, {tInt}), 8},
        {function(built, stdcall, {tInt}), 8},
        {function(twelve, fastcall, {tInt, tDouble}), 8},            // the return pointer in ECX
        {function(tInt, vectorcall, {tInt, tInt, tInt}), 4},
        {function(tInt, vectorcall, {tInt, tFloat, tDouble, tInt, tInt}), 4},  // floating point in XMM
        {function(tInt, vectorcall, {tInt64, tInt}), 12},
        // The seventh double goes by reference, its pointer in ECX, the
        // eighth's on the stack.
        {function(tDouble, vectorcall, std::vector<std::uint32_t>(7, tDouble)), 0},
        {function(tDouble, vectorcall, std::vector<std::uint32_t>(9, tDouble)), 4},
        // A data member pointer and nullptr_t use up a register slot but go on the stack;
        // a member function pointer goes on the stack like a structure.
        {function(tInt, fastcall, {dataMember, tInt, tInt}), 8},
        {function(tInt, vectorcall, {tInt, dataMember, tInt}), 8},
        {function(tInt, fastcall, {functionMember, tInt, tInt}), 4},
        {function(tInt, fastcall, {nullptrType, tInt, tInt}), 8},
        {function(tInt, vectorcall, {tInt, nullptrType, tInt}), 8},
        {function(tInt, stdcall, {dataMember, nullptrType}), 8},
    };
    const auto table = s.table();
    for (const auto& [type, bytes] : cases) EXPECT_EQ(table.argumentStackBytes(type), bytes) << std::hex << type;
    // A union's size is in its record, as a structure's.
    EXPECT_EQ(table.argumentStackBytes(unionArgument), 12);
}

TEST(TypeTable, FunctionTextsAndDeclarations) {
    TypeStream s;
    const auto charPtr = 0x0470u;
    const auto args = s.add(TypeTable::lfArgList, argumentList({tInt, charPtr}));
    const auto stdcall = s.add(TypeTable::lfProcedure, procedure(tInt, 7, args));
    const auto pointerToStdcall = s.add(TypeTable::lfPointer, pointerTo(stdcall, 0x0A));
    const auto pointerToPointer = s.add(TypeTable::lfPointer, pointerTo(pointerToStdcall, 0x0A));
    const auto intArray = s.add(TypeTable::lfArray, Fields().u32(tInt).u32(0x22).u16(40).str(""));
    const auto pointerToArray = s.add(TypeTable::lfPointer, pointerTo(intArray, 0x40A));
    const auto fooClass = s.add(TypeTable::lfClass, structure("Foo", 4));
    const auto constFoo = s.add(TypeTable::lfModifier, Fields().u32(fooClass).u16(1));
    const auto thisPointer = s.add(TypeTable::lfPointer, pointerTo(constFoo, 0x0A));
    const auto memberArgs = s.add(TypeTable::lfArgList, argumentList({tInt}));
    // Constness of a member function is not a flag in its record. It follows from the this type,
    // here a pointer to const Foo, and appears as the trailing const in the texts.
    const auto constMember = s.add(TypeTable::lfMFunction,
                                   Fields().u32(tVoid).u32(fooClass).u32(thisPointer).u8(0).u8(0).u16(1).u32(memberArgs));
    const auto staticMember = s.add(TypeTable::lfMFunction,
                                    Fields().u32(tInt).u32(fooClass).u32(0).u8(7).u8(0).u16(1).u32(memberArgs));
    const auto memberPointer =
        s.add(TypeTable::lfPointer, Fields().u32(staticMember).u32(0x6A).u32(fooClass));
    // The list announces 4096 parameters but holds a single index. The function text is then
    // expected without parameters, not with made-up ones.
    const auto hugeList = s.add(TypeTable::lfArgList, Fields().u32(4096).u32(tInt));
    const auto hugeFunction = s.add(TypeTable::lfProcedure, procedure(tVoid, 0, hugeList));
    const auto fourArgs = s.add(TypeTable::lfArgList, argumentList({tInt, tInt, tInt, tInt}));
    const auto fourFunction = s.add(TypeTable::lfProcedure, procedure(tVoid, 0, fourArgs));
    // Like constMember but returning int. A constructor or destructor name drops a void return
    // type from the declaration, while this int is kept.
    const auto ctor = s.add(TypeTable::lfMFunction,
                            Fields().u32(tInt).u32(fooClass).u32(thisPointer).u8(0).u8(0).u16(1).u32(memberArgs));
    const auto constMemberPointer = s.add(TypeTable::lfPointer, Fields().u32(constMember).u32(0x6A).u32(fooClass));
    // Three arrays of five int: the outer bound is written first.
    const auto fiveInts = s.add(TypeTable::lfArray, Fields().u32(tInt).u32(0x22).u16(20).str(""));
    const auto threeByFive = s.add(TypeTable::lfArray, Fields().u32(fiveInts).u32(0x22).u16(60).str(""));
    const auto pointerToGrid = s.add(TypeTable::lfPointer, pointerTo(threeByFive, 0x0A));
    const auto table = s.table();

    EXPECT_EQ(table.typeName(threeByFive), "int[3][5]");
    EXPECT_EQ(table.typeName(pointerToGrid), "int (*)[3][5]");
    EXPECT_EQ(TypeTable::insertDeclaratorName(table.typeName(pointerToGrid), "p"), "int (*p)[3][5]");
    EXPECT_EQ(table.typeName(constMemberPointer), "void (Foo::*)(int) const");
    EXPECT_EQ(table.typeName(0x0103), "std::nullptr_t");

    // A bare function type and a member pointer leave the calling convention out, though stdcall
    // and staticMember both have convention 7. A pointer to a function shows it inside the
    // parentheses, and declarationText puts it before the name.
    EXPECT_EQ(table.typeName(stdcall), "int(int, char*)");
    EXPECT_EQ(table.typeName(pointerToStdcall), "int (__stdcall *)(int, char*)");
    EXPECT_EQ(table.typeName(pointerToPointer), "int (__stdcall **)(int, char*)");
    EXPECT_EQ(table.typeName(pointerToArray), "int (*const)[10]");
    EXPECT_EQ(table.typeName(memberPointer), "int (Foo::*)(int)");
    EXPECT_EQ(table.typeName(hugeFunction), "void()");

    EXPECT_EQ(table.declarationText(stdcall, "ns::count", std::vector<std::string>{"a", "b"}),
              "int __stdcall ns::count(int a, char* b)");
    EXPECT_EQ(table.declarationText(constMember, "Foo::get", std::vector<std::string>{"i"}), "void Foo::get(int i) const");
    EXPECT_EQ(table.declarationText(constMember, "Foo::Foo", std::nullopt), "Foo::Foo(int) const");
    EXPECT_EQ(table.declarationText(constMember, "Foo::~Foo", std::nullopt), "Foo::~Foo(int) const");
    EXPECT_EQ(table.declarationText(ctor, "Foo::Foo", std::nullopt), "int Foo::Foo(int) const");
    EXPECT_EQ(table.declarationText(staticMember, "Foo::count", std::vector<std::string>{"n"}),
              "static int __stdcall Foo::count(int n)");
    // Three names for four parameters cannot be matched up with certainty, so no name is used at
    // all.
    EXPECT_EQ(table.declarationText(fourFunction, "f", std::vector<std::string>{"a", "b", "c"}),
              "void f(int, int, int, int)");
    EXPECT_FALSE(table.declarationText(fooClass, "f", std::nullopt).has_value());

    // The name goes behind the star, and its const, inside the parentheses if the type has such a
    // group, otherwise after the whole text. An ellipsis takes no name, and an empty name leaves
    // no trailing space.
    const std::pair<std::pair<const char*, const char*>, const char*> declarators[] = {
        {{"...", "rest"}, "..."},
        {{"void (__stdcall *)(int)", "cb"}, "void (__stdcall *cb)(int)"},
        {{"void (* const)(int)", "cb"}, "void (* const cb)(int)"},
        {{"int (*)[10]", "p"}, "int (*p)[10]"},
        {{"const char*", "s"}, "const char* s"},
        {{"int[10]", "a"}, "int[10] a"},
        {{"unsigned int", ""}, "unsigned int"},  // an unnamed parameter
    };
    for (const auto& [input, expected] : declarators) {
        EXPECT_EQ(TypeTable::insertDeclaratorName(input.first, input.second), expected);
    }
    // The text ends in a space so that a name can follow directly. Conventions without a keyword
    // to show give an empty string.
    const std::pair<int, const char*> conventions[] = {
        {7, "__stdcall "}, {22, "__clrcall "}, {24, "__vectorcall "}, {4, "__fastcall "}, {2, "__pascal "},
        {0, ""}, {11, ""}, {12, ""}, {25, ""},
    };
    for (const auto& [value, text] : conventions) {
        EXPECT_EQ(TypeTable::callingConventionName(static_cast<std::uint8_t>(value)), text);
    }
}

TEST(TypeTable, NestedArgumentListsRenderInBoundedTime) {
    // Each level is a pointer to a function whose 4095 parameters are all the
    // previous level: without a bound the text takes 4095^levels steps.
    TypeStream s;
    std::uint32_t previous = tInt;
    for (int level = 0; level < 4; ++level) {
        const auto args = s.add(TypeTable::lfArgList, argumentList(std::vector<std::uint32_t>(4095, previous)));
        const auto function = s.add(TypeTable::lfProcedure, procedure(tVoid, 0, args));
        previous = s.add(TypeTable::lfPointer, pointerTo(function, 0x0A));
    }
    const auto table = s.table();
    // The ellipsis in the text shows that the bound was reached and the rest left out.
    const std::string text = table.typeName(previous);
    EXPECT_NE(text.find("\xE2\x80\xA6"), std::string::npos);
    // The loop adds the pointer right after its function, so the index before the last pointer is
    // the outermost function. Its declaration must also finish and still give a text.
    EXPECT_TRUE(table.declarationText(previous - 1, "f", std::nullopt).has_value());
}

TEST(TypeTable, WideNestedAggregatesClassifyInBoundedWork) {
    // Empty members take no register, so a class of empty members nested
    // eight deep, each level holding `width` of the one below, stays a
    // candidate vector aggregate all the way down: width^8 members to visit.
    TypeStream s;
    // The field list is added first because the structure refers to it. A member entry is 2 + 2 +
    // 4 + 2 + 2 = 12 bytes, a multiple of four, so the entries follow one another without padding.
    auto classWith = [&](const std::string& name, std::uint16_t size, const std::vector<std::uint32_t>& members) {
        Fields list;
        for (const auto type : members) list.u16(0x150D).u16(3).u32(type).u16(0).str("m");
        const auto fields = s.add(TypeTable::lfFieldList, list);
        return s.add(TypeTable::lfStructure, Fields()
                                                 .u16(static_cast<std::uint16_t>(members.size()))
                                                 .u16(0).u32(fields).u32(0).u32(0).u16(size).str(name));
    };
    // Level 0 is a class of size 1 without members, and each further level holds `width` members
    // of the level below. The records grow slowly, while the paths through them multiply: one path
    // at width 1, but 16^8, over four billion, at width 16.
    auto nested = [&](const std::string& name, int width) {
        std::uint32_t level = classWith(name + "0", 1, {});
        for (int depth = 1; depth <= 8; ++depth)
            level = classWith(name + std::to_string(depth), 1, std::vector<std::uint32_t>(width, level));
        return level;
    };
    const auto narrow = nested("Narrow", 1);
    const auto wide = nested("Wide", 16);
    auto passing = [&](std::uint32_t type) {
        return s.add(TypeTable::lfProcedure, procedure(tInt, 24, s.add(TypeTable::lfArgList, argumentList({type}))));
    };
    const auto narrowAggregate = passing(classWith("OneFloat", 4, {tFloat, narrow}));
    const auto wideAggregate = passing(classWith("OneFloatWide", 4, {tFloat, wide}));
    // Five floats are already too many; the wide member after them need not be read.
    const auto tooMany = passing(classWith("FiveFloats", 20, {tFloat, tFloat, tFloat, tFloat, tFloat, wide}));
    const auto table = s.table();
    EXPECT_EQ(table.argumentStackBytes(narrowAggregate), 0);  // one float, in XMM
    // When the members cannot be read within the bound, the table gives no count instead of a
    // guessed one.
    EXPECT_FALSE(table.argumentStackBytes(wideAggregate).has_value());
    // Too many floats for the XMM registers, so the structure is passed by value with its 20 bytes
    // on the stack.
    EXPECT_EQ(table.argumentStackBytes(tooMany), 20);
}

} // namespace
} // namespace kx
