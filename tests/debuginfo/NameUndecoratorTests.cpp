#include "debuginfo/NameUndecorator.h"

#include <gtest/gtest.h>

#include <random>

namespace kx {
namespace {

std::string repeated(const std::string& piece, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += piece;
    return out;
}

struct DeclarationCase {
    const char* decorated;
    const char* declaration;
};

TEST(NameUndecorator, TypesAndSignatures) {
    const DeclarationCase cases[] = {
        {"?f@@YAXPBDQAH@Z", "void f(const char*, int* const)"},
        {"?f@@YAXPBQAD@Z", "void f(char* const*)"},
        {"?f@@YGXPAD@Z", "void __stdcall f(char*)"},
        {"?f@@YAXP6GHHD@Z@Z", "void f(int (__stdcall *)(int, char))"},
        {"?f@@YAXP8Foo@@BEHH@Z@Z", "void f(int (Foo::*)(int) const)"},
        {"?f@@YAXPQFoo@@H@Z", "void f(int Foo::*)"},
        {"?f@@YAXPBY09H@Z", "void f(const int (*)[10])"},
        {"?f@@YAXAAH$$QAH@Z", "void f(int&, int&&)"},
        {"?f@@YAX_N_J_W@Z", "void f(bool, __int64, wchar_t)"},
        {"?f@@YAXHZZ", "void f(int, ...)"},
        {"?f@@YAXPAVFoo@@0@Z", "void f(Foo*, Foo*)"},
        {"?f@@YQXH@Z", "void __vectorcall f(int)"},
        {"?f@@YA?BHXZ", "const int f()"},
        {"?f@Foo@@QAEHXZ", "int Foo::f()"},
        {"?f@Foo@@SAHXZ", "static int Foo::f()"},
        {"?f@Foo@@W3AEXXZ", "[thunk]: void Foo::f`adjustor{4}'()"},
        {"??BFoo@@QBEPBDXZ", "Foo::operator char const *() const"},
        {"?x@@3PEAHEA", "int* x"},
        {"?x@@3VFoo@@A", "Foo x"},
        {"?x@@3V?$Foo@P6AXXZ@@A", "Foo<void (__cdecl*)(void)> x"},
        {"?x@@3V?$Foo@P8Bar@@AEHH@Z@@A", "Foo<int (__thiscall Bar::*)(int)> x"},
        {"?x@@3V?$Foo@$$A6AHH@Z@@A", "Foo<int __cdecl(int)> x"},
        {"?x@@3V?$Foo@W4Color@@TU@@@@A", "Foo<enum Color,union U> x"},
        {"?x@@3V?$Foo@PCY09H@@A", "Foo<int volatile (*)[10]> x"},
        {"?x@@3V?$Foo@$0BA@$0?0$D0$1?y@@3HA@@A", "Foo<16,-1,`template-parameter-1',&y> x"},
        {"?f@@YAXPAH0@Z", "void f(int*, int*)"},
        // Template-argument style beside the compact style of the same codes.
        {"?x@@3V?$Foo@$$CBH@@A", "Foo<int const > x"},
        {"?f@@YAX$$CBH@Z", "void f(const int)"},
        {"?x@@3V?$Foo@PBD@@A", "Foo<char const *> x"},
        {"?x@@3V?$Foo@QAH@@A", "Foo<int * const> x"},
        {"?x@@3V?$Foo@PBQAD@@A", "Foo<char * const *> x"},
        {"?x@@3V?$Foo@$$QAH@@A", "Foo<int &&> x"},
        {"?x@@3V?$Foo@PBY09H@@A", "Foo<int const (*)[10]> x"},
        {"?x@@3V?$Foo@PFAH@@A", "Foo<int __unaligned *> x"},
        {"?x@@3V?$Foo@P6GHHD@Z@@A", "Foo<int (__stdcall*)(int,char)> x"},
        {"?x@@3V?$Foo@P8Bar@@BEHH@Z@@A", "Foo<int (__thiscall Bar::*)(int) const> x"},
        {"?f@@YAXP6AXXZ@Z", "void f(void (*)())"},
        {"?f@@YAX$$A6AHH@Z@Z", "void f(int(int))"},
        {"?x@@3PAY11BA@HA", "int (*)[2][16] x"},
        // A symbol's own template name is no back reference: "1" after it is
        // the second name of its scope list.
        {"??$ident@PAUTag@@@tmpl@@YAPAUTag@@PAU1@@Z", "Tag* tmpl::ident<Tag *>(Tag*)"},
        {"??$invokeMember@UWidget@tl@@H@tl@@YAHAAUWidget@0@P810@BEHXZ@Z",
         "int tl::invokeMember<tl::Widget,int>(tl::Widget&, int (tl::Widget::*)() const)"},
        // A variable's own qualifiers; for pointers the letter repeats the target's.
        {"?x@@3HB", "int const x"},
        {"?globalStatus@@3HD", "int const volatile globalStatus"},
        {"?s@C@@2HB", "static int const C::s"},
        {"?p@@3PBHB", "const int* p"},
        {"?p@@3QAHA", "int* const p"},
        {"?r@@3AAHA", "int& r"},
        // Reference-qualified member function pointers; pointers to pointers
        // to functions and arrays go inside the declarator.
        {"?f@@YAXP8Foo@@GBEHXZ@Z", "void f(int (Foo::*)() const &)"},
        {"?x@@3PAP6AHH@ZA", "int (**)(int) x"},
        {"?f@@YAXPAPAY02H@Z", "void f(int (**)[3])"},
        {"?x@@3V?$Foo@PBQ6AHH@Z@@A", "Foo<int (__cdecl* const*)(int)> x"},
        {"?x@@3V?$Foo@PAU?$Bar@PAY02H@@@@A", "Foo<Bar<int (*)[3]> *> x"},
        {"?x@@3V?$Foo@$0?IAAAAAAA@@@A", "Foo<-2147483648> x"},
        {"?x@@3V?$Foo@$0HPPPPPPPPPPPPPPP@@@A", "Foo<9223372036854775807> x"},
    };
    for (const auto& c : cases) {
        NameUndecorator parser(c.decorated);
        auto result = parser.undecorate();
        ASSERT_TRUE(result.has_value()) << c.decorated;
        EXPECT_FALSE(parser.failed()) << c.decorated;
        EXPECT_EQ(result->declaration, c.declaration) << c.decorated;
    }
}

struct SymbolCase {
    const char* decorated;
    const char* name;
    const char* declaration;  // nullptr: same as the name
};

TEST(NameUndecorator, SymbolsAndSpecialNames) {
    const SymbolCase cases[] = {
        {"?x@@3HA", "x", "int x"},
        {"?count@Foo@@2HA", "Foo::count", "static int Foo::count"},
        {"??0Foo@@QAE@XZ", "Foo::Foo", "Foo::Foo()"},
        {"??1Foo@@UAE@XZ", "Foo::~Foo", "virtual Foo::~Foo()"},
        {"??$max@H@std@@YAHHH@Z", "std::max<int>", "int std::max<int>(int, int)"},
        {"??$?0H@Foo@@QAE@H@Z", "Foo::Foo<int>", "Foo::Foo<int>(int)"},
        {"??_7Foo@@6B@", "Foo::`vftable'", nullptr},
        {"??_C@_05ABCD@hello@", "`string'", nullptr},
        {"??_R1A@?0A@EA@Foo@@8", "Foo::`RTTI Base Class Descriptor at (0,-1,0,64)'", nullptr},
        {"??_R0?AVFoo@@@8", "Foo `RTTI Type Descriptor'", nullptr},
        {"??_R4Foo@@6B@", "Foo::`RTTI Complete Object Locator'", nullptr},
        {"?x@?1??func@@YAXXZ@4HA", "`void func()'::`2'::x", "int `void func()'::`2'::x"},
        // The enclosing function keeps its declaration, also in an anonymous namespace.
        {"?counter@?1??hidden@?A0xC3C15245@@YAHH@Z@4HA", "`int `anonymous namespace'::hidden(int)'::`2'::counter",
         "int `int `anonymous namespace'::hidden(int)'::`2'::counter"},
        {"??R<lambda_2>@?0???$templatesMain@H@@YAHH@Z@QBE@H@Z",
         "`int templatesMain<int>(int)'::`1'::<lambda_2>::operator()",
         "`int templatesMain<int>(int)'::`1'::<lambda_2>::operator()(int) const"},
        // Thunks keep the adjustment they make to "this".
        {"??_ECircle@geo@@W7AEPAXI@Z", "geo::Circle::`vector deleting destructor'`adjustor{8}'",
         "[thunk]: void* geo::Circle::`vector deleting destructor'`adjustor{8}'(unsigned int)"},
        {"?v@VL@geo@@$4PPPPPPPM@A@AEXXZ", "geo::VL::v`vtordisp{-4, 0}'", "[thunk]: void geo::VL::v`vtordisp{-4, 0}'()"},
        {"?v@VL@geo@@$R4A@BA@PPPPPPPM@7AEXXZ", "geo::VL::v`vtordispex{0, 16, -4, 8}'",
         "[thunk]: void geo::VL::v`vtordispex{0, 16, -4, 8}'()"},
        {"??_9Shape@geo@@$B7AE", "geo::Shape::`vcall'{8, {flat}}", "[thunk]: geo::Shape::`vcall'{8, {flat}}"},
        {"??_9Shape@geo@@$BBA@AG", "geo::Shape::`vcall'{16, {flat}}",
         "[thunk]: __stdcall geo::Shape::`vcall'{16, {flat}}"},
        // Tables of a class with several bases name the base.
        {"??_7Circle@geo@@6BNamed@1@@", "geo::Circle::`vftable'{for `geo::Named'}", nullptr},
        {"??__Ecounter@@YAXXZ", "`dynamic initializer for 'counter''", "void `dynamic initializer for 'counter''()"},
        {"??BFoo@@QBEPBDXZ", "Foo::operator char const *", "Foo::operator char const *() const"},
        {"??0Foo@ns@@QAE@XZ", "ns::Foo::Foo", "ns::Foo::Foo()"},
        {"??_GFoo@@UAEPAXI@Z", "Foo::`scalar deleting destructor'",
         "virtual void* Foo::`scalar deleting destructor'(unsigned int)"},
        {"??_U@YAPAXI@Z", "operator new[]", "void* operator new[](unsigned int)"},
        {"??__MFoo@@QBEHABV0@@Z", "Foo::operator<=>", "int Foo::operator<=>(const Foo&) const"},
        {"?f@?A0x1234@@YAXXZ", "`anonymous namespace'::f", "void `anonymous namespace'::f()"},
        {"??$f@V?$vector@V?$vector@H@std@@@std@@@@YAXXZ", "f<std::vector<std::vector<int> > >",
         "void f<std::vector<std::vector<int> > >()"},
        // Inside the argument list "0" is the template's own name; after it the
        // outer list holds the whole template text.
        {"?f@@YAXV?$A@PAV0@@@V?$A@PAV0@@@@Z", "f", "void f(A<A *>, A<A *>)"},
        {"?f@@YAXV?$A@H@@V1@@Z", "f", "void f(A<int>, A<int>)"},
        {"??_C@_05ABCD@hello@anything-at-all", "`string'", nullptr},
        {"?g@@YAXXZtrailing", "g", "void g()"},
        {"?f@N@@5", "N::f", nullptr},
        {"??_8Foo@@7B@", "Foo::`vbtable'", nullptr},
        // The symbol of a local scope may begin with a name memorized before it.
        {"?keep@LocalType@?1??useLocals@@YAHUPoint@geo@@@Z@QAE?AU34@0PAU1?1??2@YAH0@Z@@Z",
         "`int useLocals(geo::Point)'::`2'::LocalType::keep",
         "geo::Point `int useLocals(geo::Point)'::`2'::LocalType::keep(geo::Point, `int useLocals(geo::Point)'::`2'::LocalType*)"},
    };
    for (const auto& c : cases) {
        NameUndecorator parser(c.decorated);
        auto result = parser.undecorate();
        ASSERT_TRUE(result.has_value()) << c.decorated;
        EXPECT_FALSE(parser.failed()) << c.decorated;
        EXPECT_EQ(result->name, c.name) << c.decorated;
        EXPECT_EQ(result->declaration, c.declaration ? c.declaration : c.name) << c.decorated;
    }
}

TEST(NameUndecorator, UndecodableNamesGiveNothing) {
    const char* cases[] = {
        "foo",                      // no leading "?"
        "??@abcdef@",               // hashed form
        "?foo",                     // simple name without "@"
        "?f@@YKXXZ",                // calling convention outside the table
        "?f@@YAXHH0@Z",             // single-letter types are never memorized
        "?f@@YAXH5@Z",              // back reference past the list
        "?f@1@YAXXZ",               // name back reference past the list
        "?x@@3V?$Foo@$0IAAAAAAAAAAAAAAA@@@A",  // number past the signed 64-bit range
        "?f@?Akey",                 // anonymous namespace without "@" sets failed
        "?x@@3Y7AAAAAAAAHA",           // more than 7 dimensions
        "?f@Foo@@QEHXZ",            // member function without this-qualifier
        "?f@@YAXPZH@Z",             // pointer target without qualifier letter
        "?f@@YAXW8E@@@Z",           // enum without its underlying-type digit
        "?f@@YAX_Z@Z",              // "_" code outside the table
        "??0@QAE@XZ",               // constructor without a class
        "?x@@3V?$Foo@$1y@@@A",      // "$1" without "?"
        "",
        "?",
    };
    for (const char* name : cases) EXPECT_FALSE(NameUndecorator::undecorateName(name).has_value()) << name;
}

TEST(NameUndecorator, BackReferenceLimits) {
    // Ten distinct names fill the list; the eleventh is not memorized, so "9"
    // still names the tenth and nothing answers past it.
    std::string scope = "?f@a@b@c@d@e@g@h@i@j@";  // f plus nine scopes: ten names
    auto ok = NameUndecorator::undecorateName(scope + "k@@YAXPAV9@@Z");
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->declaration, "void k::j::i::h::g::e::d::c::b::a::f(j*)");
    // Lambda names are memorized like any other.
    auto lambda = NameUndecorator::undecorateName("?f@<lambda_1>@Foo@@YAXPAV1@@Z");
    ASSERT_TRUE(lambda.has_value());
    EXPECT_EQ(lambda->declaration, "void Foo::<lambda_1>::f(<lambda_1>*)");
    // Eleven multi-byte parameter types: the eleventh is not stored.
    std::string params;
    for (char c = 'A'; c <= 'K'; ++c) params += std::string("PAV") + c + "@@";
    auto eleven = NameUndecorator::undecorateName("?f@@YAX" + params + "9@Z");
    ASSERT_TRUE(eleven.has_value());
    EXPECT_TRUE(eleven->declaration.ends_with("K*, J*)")) << eleven->declaration;
}

TEST(NameUndecorator, HostileNamesAreBounded) {
    // Deep nesting fails instead of exhausting the stack.
    EXPECT_FALSE(NameUndecorator::undecorateName(std::string(200000, '?')).has_value());
    EXPECT_FALSE(NameUndecorator::undecorateName("?x@@3" + std::string(100000, 'P') + "AHA").has_value());
    std::string nested = "?x@@3";
    for (int i = 0; i < 5000; ++i) nested += "V?$A@";
    EXPECT_FALSE(NameUndecorator::undecorateName(nested).has_value());
    // Moderate nesting is still read.
    auto pointers = NameUndecorator::undecorateName("?x@@3" + repeated("PA", 20) + "HA");
    ASSERT_TRUE(pointers.has_value());
    EXPECT_EQ(pointers->declaration, "int" + std::string(20, '*') + " x");

    // Each level repeats the previous function-pointer type ten times: the
    // text would grow tenfold per level, so the parse must stop early.
    std::string exploding = "?f@@YAXP6AXPAH";
    for (char level = '0'; level <= '8'; ++level) exploding += "P6AX" + std::string(10, level) + "@Z";
    exploding += "@Z@Z";
    EXPECT_FALSE(NameUndecorator::undecorateName(exploding).has_value());
    std::string modest = "?f@@YAXP6AXPAH";
    for (char level = '0'; level <= '2'; ++level) modest += "P6AX" + std::string(10, level) + "@Z";
    EXPECT_TRUE(NameUndecorator::undecorateName(modest + "@Z@Z").has_value());
}

TEST(NameUndecorator, RandomInputNeverCrashes) {
    // Bytes drawn mostly from the scheme's own alphabet, so parses get deep.
    const std::string alphabet = "?@$0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abc";
    std::mt19937 random(20261216);
    for (int round = 0; round < 100000; ++round) {
        std::string name = "?";
        const int length = static_cast<int>(random() % 64);
        for (int i = 0; i < length; ++i) name += alphabet[random() % alphabet.size()];
        NameUndecorator parser(name);
        parser.undecorate();
    }
}

TEST(NameUndecorator, StripPublicDecoration) {
    const std::pair<const char*, const char*> cases[] = {
        {"_foo@8", "foo"}, {"@foo@8", "foo"}, {"foo@12", "foo"}, {"_foo", "foo"},
        {"__imp__foo@4", "__imp_foo"}, {"foo", nullptr}, {"foo@", nullptr}, {"foo@x1", nullptr},
        {"?foo@@YAXXZ", nullptr}, {"__imp_foo", nullptr}, {"_", nullptr},
        // vectorcall's C names.
        {"v_h2@@36", "v_h2"}, {"v_m128@@44", "v_m128"}, {"_v@@8", "_v"}, {"f@@", nullptr},
        // Constants of the compiler's pool are named by their bits and keep the whole name.
        {"__real@40000000", nullptr}, {"__real@3ff0000000000000", nullptr},
        {"__xmm@00000006000000050000000400000003", nullptr},
        {"__ymm@0000000000000000000000000000000000000000000000000000000000000001", nullptr},
        {"__imp___real@40000000", nullptr},
        // Only a byte count is stripped: a multiple of the 4-byte slot, without leading zeros.
        {"_foo@0", "foo"}, {"_foo@6", "foo@6"}, {"@foo@08", "foo@08"}, {"f@@10", nullptr},
    };
    for (const auto& [name, expected] : cases) {
        auto result = NameUndecorator::stripPublicDecoration(name);
        if (expected) {
            ASSERT_TRUE(result.has_value()) << name;
            EXPECT_EQ(*result, expected) << name;
        } else {
            EXPECT_FALSE(result.has_value()) << name << " -> " << result.value_or("");
        }
    }
}

} // namespace
} // namespace kx
