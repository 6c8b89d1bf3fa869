// Undecorates every decorated name of objects built for Windows targets and
// compares with llvm-undname after normalising its more verbose style. The
// objects come from a hand-written source and from a program generated here
// that puts many types into every position a name can hold them.
#include "debuginfo/NameUndecorator.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <regex>
#include <set>
#include <sstream>

namespace kx {
namespace {

using test::runCommand;
using test::TemporaryFolder;
using test::toolExists;

struct CorpusType {
    const char* spelling;
    bool isObject;  // can be a variable, a static member and a const variable
};

// Types written once and used as parameters, return types, template
// arguments, variables and static members.
const CorpusType corpusTypes[] = {
    {"int", true}, {"unsigned char", true}, {"signed char", true}, {"short", true}, {"unsigned short", true},
    {"long", true}, {"unsigned long", true}, {"long long", true}, {"unsigned long long", true}, {"float", true},
    {"double", true}, {"long double", true}, {"bool", true}, {"wchar_t", true}, {"char16_t", true},
    {"char32_t", true}, {"char8_t", true}, {"decltype(nullptr)", true},
    {"const char*", true}, {"const char* const", true}, {"volatile int*", true}, {"const volatile short*", true},
    {"int**", true}, {"void*", true}, {"const void*", true}, {"char* const*", true}, {"geo::Point* const", true},
    {"int* volatile", true},
    {"int&", false}, {"const int&", false}, {"int&&", false}, {"const geo::Point&", false}, {"geo::Point&&", false},
    {"int(*)[3]", true}, {"int(*)[2][3]", true}, {"const int(*)[4]", true}, {"int(*)[2][3][4]", true},
    {"int(&)[5]", false}, {"const int(&)[2][2]", false},
    {"geo::Point", true}, {"geo::Point*", true}, {"geo::Point::Inner", true}, {"ns::Holder<int>*", true},
    {"ns::Holder<geo::Point>", true}, {"ns::Holder<ns::Holder<char>>*", true}, {"ns::Color", true},
    {"ns::Mode", true}, {"ns::Bits", true}, {"ns::Bits*", true},
    {"int geo::Point::*", true}, {"const int geo::Point::*", true}, {"int (geo::Point::*)(int) const", true},
    {"void (geo::Point::*)() volatile", true}, {"int (geo::Point::*)() &", true}, {"int (geo::Point::*)() &&", true},
    {"geo::Point (geo::Point::*)(const geo::Point&) const", true},
    {"void(*)()", true}, {"int(__stdcall*)(int, char)", true}, {"int(__fastcall*)(int)", true},
    {"void(*)(geo::Point, geo::Point)", true}, {"int(*)(int(*)(int))", true}, {"void(*)(const char*, ...)", true},
    {"void(&)(int)", false},
    {"int*&", false}, {"const char*&", false}, {"const ns::Bits&", false}, {"geo::Point**", true},
    {"const int* const*", true}, {"ns::Pair<int, char>*", true}, {"ns::Holder<int(*)[3]>*", true},
    {"ns::Color*", true}, {"void (geo::Point::*)(geo::Point*, ...)", true}, {"char(*)(char)", true},
};

// Written once for every type: @ is its spelling, $ its number in the list.
const char* const everyTypeDeclarations = R"(
using T$ = @;
void takes$(T$, int, T$, geo::Point*, T$) {}
T$ returns$(T$ v) { return static_cast<T$>(v); }
namespace outer { namespace inner {
struct Nest$ { void member(T$, geo::Point, T$) const; static T$ pass(T$); };
void Nest$::member(T$, geo::Point, T$) const {}
T$ Nest$::pass(T$ v) { return static_cast<T$>(v); }
} }
struct Ops$ {
    T$ v;
    Ops$(T$, T$);
    operator T$() const;
    virtual T$ virt(T$, Ops$*);
    bool operator==(const Ops$&) const;
    static Ops$ make(T$);
};
Ops$::Ops$(T$ a, T$) : v(static_cast<T$>(a)) {}
Ops$::operator T$() const { return static_cast<T$>(v); }
T$ Ops$::virt(T$ a, Ops$*) { return static_cast<T$>(a); }
bool Ops$::operator==(const Ops$&) const { return true; }
Ops$ Ops$::make(T$ a) { return Ops$(static_cast<T$>(a), static_cast<T$>(a)); }
template int ns::withLambda<T$>(T$);
template struct ns::Holder<T$>;
template T$ ns::ident<T$>(T$, geo::Point*, T$);
void nested$(ns::Pair<T$, ns::Holder<T$>>*, ns::Holder<T$>*, ns::Pair<geo::Point, T$>*) {}
)";

// Variables and static members, plain, const and volatile.
const char* const objectTypeDeclarations = R"(
T$ var${};
extern const T$ cvar${};
volatile T$ vvar${};
struct S$ { static const T$ sc; static volatile T$ sv; static T$ s; };
const T$ S$::sc{};
volatile T$ S$::sv{};
T$ S$::s{};
)";

std::string withPlaceholders(const char* text, int number, const char* spelling) {
    std::string out;
    for (const char* c = text; *c; ++c) {
        if (*c == '$') out += std::to_string(number);
        else if (*c == '@') out += spelling;
        else out += *c;
    }
    return out;
}

std::string generatedCorpusSource() {
    std::string source = R"(
namespace geo {
struct Point {
    int x, y;
    struct Inner { int z; };
    int get(int) const;
    void touch() volatile;
    int lref() &;
    int rref() &&;
    Point moved(const Point&) const;
};
}
namespace ns {
enum Color { red, green };
enum class Mode : unsigned char { off, on };
union Bits { int i; float f; };
template <class T> struct Holder {
    static T pass(T t) { return static_cast<T>(t); }
    int size() const { return static_cast<int>(sizeof(Holder)); }
    static int count;
};
template <class T> int Holder<T>::count = 0;
template <class A, class B> struct Pair;
template <class T> T ident(T t, geo::Point*, T) { return static_cast<T>(t); }
template <class T> int withLambda(T t) {
    auto lambda = [](T a, geo::Point*, T) -> int { return 1; };
    return lambda(static_cast<T>(t), nullptr, static_cast<T>(t));
}
}
)";
    int index = 0;
    for (const auto& type : corpusTypes) {
        source += withPlaceholders(everyTypeDeclarations, index, type.spelling);
        if (type.isObject) source += withPlaceholders(objectTypeDeclarations, index, type.spelling);
        ++index;
    }
    return source;
}

std::vector<std::string> corpusNames(const std::string& folder) {
    const std::string generated = folder + "/Generated.cpp";
    test::writeFileText(generated, generatedCorpusSource());
    std::set<std::string> names;
    for (const std::string& source : {std::string(KX_FIXTURE_DIR "/debuginfo/NameCorpus.cpp"), generated}) {
        for (const char* target : {"x86_64", "i686"}) {
            const std::string object = folder + "/" + target + ".obj";
            const auto compiled = runCommand(std::string("clang-cl-14 --target=") + target +
                                             "-pc-windows-msvc /nologo /c /GR /EHsc /std:c++20 /Fo" + object + " -- " +
                                             source + " 2>&1");
            EXPECT_EQ(compiled.exitCode, 0) << "clang-cl failed for " << target << ":\n" << compiled.output;
            std::istringstream lines(runCommand("llvm-nm-14 " + object + " 2>/dev/null").output);
            std::string line;
            while (std::getline(lines, line)) {
                const auto blank = line.rfind(' ');
                const std::string name = blank == std::string::npos ? line : line.substr(blank + 1);
                if (name.starts_with("?")) names.insert(name);
            }
        }
    }
    return {names.begin(), names.end()};
}

// llvm-undname over a list: for each input it echoes the name, then writes
// the result (an empty line when it cannot decode) and a blank line.
std::vector<std::optional<std::string>> referenceTexts(const std::string& folder,
                                                       const std::vector<std::string>& names) {
    const std::string list = folder + "/names.txt";
    std::string text;
    for (const auto& name : names) text += name + "\n";
    test::writeFileText(list, text);
    std::istringstream lines(runCommand("llvm-undname-14 < " + list + " 2>/dev/null").output);
    std::vector<std::optional<std::string>> texts;
    std::string echo, result, blank;
    for (size_t i = 0; i < names.size(); ++i) {
        std::getline(lines, echo);
        std::getline(lines, result);
        if (result.empty()) {
            texts.emplace_back();
        } else {
            texts.emplace_back(result);
            std::getline(lines, blank);
        }
    }
    return texts;
}

// Removes what only the reference shows (access, default calling
// conventions, type keywords, qualifier placement, spacing).
std::string normalised(std::string text) {
    static const std::regex keywords(
        R"(\b(public|private|protected):|\b(__cdecl|__thiscall|__ptr64|class|struct|union|enum|static|virtual|const|volatile)\b|\[thunk\]:)");
    text = std::regex_replace(text, keywords, "");
    text = std::regex_replace(text, std::regex(R"(\bdtor')"), "destructor'");
    std::string compact;
    for (char c : text) {
        if (c != ' ') compact += c;
    }
    for (size_t at; (at = compact.find("(void)")) != std::string::npos;) compact.replace(at, 6, "()");
    return compact;
}

int qualifierWords(const std::string& text) {
    static const std::regex words(R"(\b(const|volatile)\b)");
    return static_cast<int>(std::distance(std::sregex_iterator(text.begin(), text.end(), words),
                                          std::sregex_iterator()));
}

// A function returning a pointer to a function or an array: the reference
// writes the name and parameters inside the declarator ("int (*f(int))(char)"),
// we write the return type whole in front ("int (*)(char) f(int)"). Gives the
// reference rewritten in our order, or the text unchanged.
std::string withReturnDeclaratorInFront(const std::string& reference, const std::string& name) {
    const auto at = reference.find(name);
    if (at == 0 || at == std::string::npos) return reference;
    const char before = reference[at - 1];
    const size_t parameters = at + name.size();
    if ((before != '*' && before != '&') || parameters >= reference.size() || reference[parameters] != '(') {
        return reference;
    }
    int depth = 0;
    size_t close = parameters;
    for (; close < reference.size(); ++close) {
        if (reference[close] == '(') ++depth;
        if (reference[close] == ')' && --depth == 0) break;
    }
    size_t group = close + 1;
    while (group < reference.size() && reference[group] == '&') ++group;
    if (group >= reference.size() || reference[group] != ')') return reference;
    return reference.substr(0, at) + ")" + reference.substr(group + 1) + reference.substr(at, group - at);
}

// From "operator" to the end of a conversion operator's declaration, without
// what closes a declarator around it ("int (* Foo::operator int (*)()(void))()").
std::string conversionOperatorPart(const std::string& text) {
    const auto start = text.find("operator");
    if (start == std::string::npos) return text;
    int depth = 0;
    size_t end = start;
    for (; end < text.size(); ++end) {
        if (text[end] == '(') ++depth;
        if (text[end] == ')' && --depth < 0) break;
    }
    return text.substr(start, end - start);
}

// What keeps ours from agreeing with the reference; nothing when the two
// say the same after the reference's more verbose style is removed.
std::optional<std::string> differenceFromReference(const std::string& decorated, const UndecoratedName& ours,
                                                   const std::string& referenceText) {
    const bool hasSignature = ours.declaration != ours.name;
    // The reference repeats a conversion operator's type around it.
    const bool isConversion = decorated.starts_with("??B");
    if (hasSignature) {
        const auto counted = [&](const std::string& text) {
            return isConversion ? conversionOperatorPart(text) : text;
        };
        if (qualifierWords(counted(ours.declaration)) != qualifierWords(counted(referenceText))) {
            return "const/volatile words differ";
        }
    }
    // The reference may put a variable's name inside its type
    // ("int (*x)[8]"), so the name is compared and removed first.
    const std::string name = normalised(ours.name);
    std::string reference = normalised(referenceText);
    if (hasSignature && !ours.declaration.ends_with(ours.name)) reference = withReturnDeclaratorInFront(reference, name);
    std::string declaration = normalised(ours.declaration);
    const auto inReference = reference.find(name);
    const auto inOurs = declaration.rfind(name);
    if (inReference == std::string::npos) return "the reference lacks the name " + name;
    if (inOurs == std::string::npos) return "our declaration lacks the name";
    if (!hasSignature) return reference == name ? std::nullopt : std::optional<std::string>("names differ");
    // Conversion operators do not repeat their type in front.
    if (isConversion) reference.erase(0, reference.find(name));
    reference.erase(reference.find(name), name.size());
    declaration.erase(inOurs, name.size());
    if (declaration != reference) return "declarations differ";
    return std::nullopt;
}

// A difference from the reference that is meant, with the names it covers.
struct IntendedDifference {
    const char* label;
    bool (*covers)(const std::string& decorated);
    const char* reason;
};

const IntendedDifference intendedDifferences[] = {
    {"auto return type", [](const std::string& d) { return d.find("?<") != std::string::npos; },
     "a deduced return type (\"?<auto>@@\") is outside the scheme we read; the decorated name stays"},
    {"conversion operator template", [](const std::string& d) { return d.starts_with("??$?B"); },
     "a templated conversion operator is outside the scheme we read; the decorated name stays"},
    {"address template argument", [](const std::string& d) { return d.find("$1?") != std::string::npos; },
     "an address template argument shows the symbol's name (&f), not its whole declaration"},
    {"string literal", [](const std::string& d) { return d.starts_with("??_C@"); },
     "a string literal is named `string': its decorated text may be cut short and is shown from the data instead"},
};

TEST(NameCorpus, AgreesWithTheReferenceOutsideListedDifferences) {
    for (const char* tool : {"clang-cl-14", "llvm-nm-14", "llvm-undname-14"}) ASSERT_TRUE(toolExists(tool)) << tool;
    TemporaryFolder folder;
    ASSERT_FALSE(folder.path().empty());
    const auto names = corpusNames(folder.path().string());
    ASSERT_GT(names.size(), 2000u);
    const auto references = referenceTexts(folder.path().string(), names);
    ASSERT_EQ(references.size(), names.size());

    int compared = 0, agreeing = 0, undecodedByReference = 0;
    std::vector<int> covered(std::size(intendedDifferences), 0);
    for (size_t i = 0; i < names.size(); ++i) {
        if (!references[i]) {
            ++undecodedByReference;
            continue;
        }
        ++compared;
        const auto ours = NameUndecorator::undecorateName(names[i]);
        const auto difference = ours ? differenceFromReference(names[i], *ours, *references[i])
                                     : std::optional<std::string>("we give nothing");
        if (!difference) {
            ++agreeing;
            continue;
        }
        const auto entry = std::find_if(std::begin(intendedDifferences), std::end(intendedDifferences),
                                        [&](const IntendedDifference& d) { return d.covers(names[i]); });
        if (entry != std::end(intendedDifferences)) {
            ++covered[static_cast<size_t>(entry - std::begin(intendedDifferences))];
            continue;
        }
        ADD_FAILURE() << *difference << ": " << names[i] << "\n ours: " << (ours ? ours->declaration : "(nothing)")
                      << "\n reference: " << *references[i];
    }
    const int listed = std::accumulate(covered.begin(), covered.end(), 0);
    std::printf("undecorator corpus: %zu names, %d not decoded by the reference, %d compared, %d listed as intended "
                "differences, %d of the other %d agree (%.2f %%)\n",
                names.size(), undecodedByReference, compared, listed, agreeing, compared - listed,
                100.0 * agreeing / std::max(compared - listed, 1));
    for (size_t e = 0; e < std::size(intendedDifferences); ++e) {
        std::printf("  intended difference \"%s\": %d names (%s)\n", intendedDifferences[e].label, covered[e],
                    intendedDifferences[e].reason);
        EXPECT_GT(covered[e], 0) << "no name needs the intended difference \"" << intendedDifferences[e].label << "\"";
    }
    EXPECT_GT(compared, 2000);
    // Agreement outside the listed differences.
    EXPECT_GE(agreeing * 1000, (compared - listed) * 995);
}

// Qualified pointers to pointers, written from the decoration scheme: the letter after a pointer
// qualifies what it points to, and when that is a pointer the qualifier is the pointer's (so
// "PCRAH" and "PCPAH" are both int* volatile*). Each text is exact, and the reference says the
// same once its style (qualifiers after the type they qualify, __cdecl, spacing) is ours.
TEST(NameCorpus, QualifiedPointersToPointers) {
    ASSERT_TRUE(toolExists("llvm-undname-14"));
    const std::pair<const char*, const char*> cases[] = {
        {"?f1@@YAXPCRAH@Z", "void f1(int* volatile*)"},
        {"?f@@YAXPCPAH@Z", "void f(int* volatile*)"},
        {"?f@@YAXPBQAD@Z", "void f(char* const*)"},
        {"?f@@YAXPBPAD@Z", "void f(char* const*)"},
        {"?f@@YAXPCQAH@Z", "void f(int* const volatile*)"},
        {"?f@@YAXPDRAH@Z", "void f(int* const volatile*)"},
        {"?f@@YAXPDPAH@Z", "void f(int* const volatile*)"},
        {"?f@@YAXPCPCH@Z", "void f(volatile int* volatile*)"},
        {"?f@@YAXPBPBD@Z", "void f(const char* const*)"},
        {"?f@@YAXRCRCH@Z", "void f(volatile int* volatile* volatile)"},
        {"?f@@YAXQBQBD@Z", "void f(const char* const* const)"},
        {"?f@@YAXSDSDH@Z", "void f(const volatile int* const volatile* const volatile)"},
        {"?f@@YAXPCPAPCH@Z", "void f(volatile int** volatile*)"},
        {"?f@@YAXPAPCH@Z", "void f(volatile int**)"},
        {"?f@@YAXPCSBH@Z", "void f(const int* const volatile*)"},
        {"?f@@YAXPCQCRAH@Z", "void f(int* volatile* const volatile*)"},
        {"?f@@YAXPCRCRAH@Z", "void f(int* volatile* volatile*)"},
        {"?f@@YAXACRAH@Z", "void f(int* volatile&)"},
        {"?f@@YAXABQAH@Z", "void f(int* const&)"},
        {"?f@@YAX$$QCRAH@Z", "void f(int* volatile&&)"},
        {"?f@@YAXPCP6AXXZ@Z", "void f(void (* volatile*)())"},
        {"?f@@YAXPBP6AHH@Z@Z", "void f(int (* const*)(int))"},
        {"?f@@YAXPCRQFoo@@H@Z", "void f(int Foo::* volatile*)"},
        {"?f@@YAXPCRAVFoo@@@Z", "void f(Foo* volatile*)"},
        {"?f@@YAPCRAHXZ", "int* volatile* f()"},
        {"?x@@3PCRAHA", "int* volatile* x"},
        {"?x@@3V?$Foo@PCRAH@@A", "Foo<int * volatile *> x"},
        {"?x@@3V?$Foo@PBPAD@@A", "Foo<char * const *> x"},
    };
    // Ours with each leading const/volatile moved behind the type it qualifies, and both texts
    // without the reference's keywords and blanks.
    const auto ourStyleCompact = [](std::string text) {
        static const std::regex leading(R"((^|[(,<] ?)((?:const |volatile )+)(\w+(?:::\w+)*))");
        text = std::regex_replace(text, leading, "$1$3 $2");
        return text;
    };
    const auto compact = [](std::string text) {
        text = std::regex_replace(text, std::regex(R"(\b(__cdecl|class) )"), "");
        text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
        for (size_t at; (at = text.find("(void)")) != std::string::npos;) text.replace(at, 6, "()");
        return text;
    };
    for (const auto& [decorated, expected] : cases) {
        SCOPED_TRACE(decorated);
        const auto ours = NameUndecorator::undecorateName(decorated);
        ASSERT_TRUE(ours.has_value());
        EXPECT_EQ(ours->declaration, expected);
        const auto reference = runCommand(std::string("llvm-undname-14 '") + decorated + "' 2>/dev/null");
        std::istringstream lines(reference.output);
        std::string echo, text;
        std::getline(lines, echo);
        std::getline(lines, text);
        EXPECT_EQ(compact(ourStyleCompact(ours->declaration)), compact(text)) << "reference: " << text;
    }
}

} // namespace
} // namespace kx
