// Undecorates every decorated name of objects built for Windows targets and
// compares with llvm-undname after normalising its more verbose style. The
// objects come from a hand-written source and from a program generated here
// that puts many types into every position a name can hold them.
#include "debuginfo/NameUndecorator.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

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

// The qualified name a declaration such as "public: int __thiscall
// Foo<int, char>::bar(int) const" declares: the last word before the
// parameter list, blanks inside template arguments kept.
std::string declaredName(std::string_view declaration) {
    int angles = 0;
    size_t end = declaration.size();
    for (size_t i = 0; i < declaration.size(); ++i) {
        if (declaration[i] == '<') ++angles;
        if (declaration[i] == '>') --angles;
        if (angles == 0 && declaration[i] == '(') {
            end = i;
            break;
        }
    }
    size_t start = 0;
    angles = 0;
    for (size_t i = end; i-- > 0;) {
        if (declaration[i] == '>') ++angles;
        if (declaration[i] == '<') --angles;
        if (angles == 0 && declaration[i] == ' ') {
            start = i + 1;
            break;
        }
    }
    return std::string(declaration.substr(start, end - start));
}

// The reference shows the whole declaration of the function that holds a
// local scope ("`int __cdecl f(int)'::`2'") where we show its name.
std::string withLocalScopeNames(std::string text) {
    size_t searchFrom = 0;
    for (size_t close; (close = text.find("'::`", searchFrom)) != std::string::npos;) {
        int nesting = 0;
        size_t open = std::string::npos;
        for (size_t i = close; i-- > 0;) {
            if (text[i] == '\'') {
                ++nesting;
            } else if (text[i] == '`') {
                if (nesting == 0) {
                    open = i;
                    break;
                }
                --nesting;
            }
        }
        searchFrom = close + 4;
        if (open == std::string::npos) continue;
        const std::string inside = text.substr(open + 1, close - open - 1);
        if (inside.find('(') == std::string::npos) continue;
        const std::string name = declaredName(inside);
        text.replace(open + 1, inside.size(), name);
        searchFrom = open + 1 + name.size() + 4;
    }
    return text;
}

// The reference shows the declaration behind an address template argument
// ("&int x", "&void __cdecl f(void)") where we show its name.
std::string withAddressArgumentNames(std::string text) {
    for (size_t at = 0; (at = text.find('&', at)) != std::string::npos; ++at) {
        const auto previous = text.find_last_not_of(' ', at == 0 ? 0 : at - 1);
        if (at == 0 || previous == std::string::npos || (text[previous] != '<' && text[previous] != ',')) continue;
        int depth = 0;
        size_t end = at + 1;
        for (; end < text.size(); ++end) {
            const char c = text[end];
            if (c == '<' || c == '(') ++depth;
            if (c == ')' || (c == '>' && depth > 0)) --depth;
            if (depth == 0 && (c == ',' || c == '>')) break;
            if (depth < 0) break;
        }
        const std::string argument = text.substr(at + 1, end - at - 1);
        if (argument.find(' ') == std::string::npos) continue;
        text.replace(at + 1, argument.size(), declaredName(argument));
    }
    return text;
}

// Removes what only the reference shows (access, default calling
// conventions, type keywords, qualifier placement, spacing).
std::string normalised(std::string text) {
    static const std::regex keywords(
        R"(\b(public|private|protected):|\b(__cdecl|__thiscall|__ptr64|class|struct|union|enum|static|virtual|const|volatile)\b|\[thunk\]:)");
    static const std::regex forClause(R"(\{for `[^}]*'\})");
    static const std::regex adjustor(R"(`adjustor\{[0-9]+\}')");
    text = withAddressArgumentNames(withLocalScopeNames(text));
    text = std::regex_replace(text, forClause, "");
    text = std::regex_replace(text, adjustor, "");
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
    const std::string cleaned = withAddressArgumentNames(withLocalScopeNames(text));
    return static_cast<int>(std::distance(std::sregex_iterator(cleaned.begin(), cleaned.end(), words),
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

// Forms the undecorator leaves out on purpose: "auto" placeholders in return
// types ("?<auto>@@") and conversion operator templates ("??$?B").
bool outsideSupportedScheme(const std::string& decorated) {
    return decorated.find("?<") != std::string::npos || decorated.starts_with("??$?B");
}

TEST(NameCorpus, EveryNameTheReferenceDecodesIsDecodedAlike) {
    for (const char* tool : {"clang-cl-14", "llvm-nm-14", "llvm-undname-14"}) ASSERT_TRUE(toolExists(tool)) << tool;
    TemporaryFolder folder;
    ASSERT_FALSE(folder.path().empty());
    const auto names = corpusNames(folder.path().string());
    ASSERT_GT(names.size(), 2000u);
    const auto references = referenceTexts(folder.path().string(), names);
    ASSERT_EQ(references.size(), names.size());

    int compared = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        if (!references[i] || outsideSupportedScheme(names[i])) continue;
        auto ours = NameUndecorator::undecorateName(names[i]);
        EXPECT_TRUE(ours.has_value()) << names[i] << " -> " << *references[i];
        if (!ours) continue;
        if (names[i].starts_with("??_C@")) {
            EXPECT_EQ(ours->name, "`string'");
            continue;
        }
        const bool hasSignature = ours->declaration != ours->name;
        // The reference repeats a conversion operator's type around it.
        const bool isConversion = names[i].starts_with("??B");
        if (hasSignature) {
            const auto counted = [&](const std::string& text) {
                return isConversion ? conversionOperatorPart(text) : text;
            };
            EXPECT_EQ(qualifierWords(counted(ours->declaration)), qualifierWords(counted(*references[i])))
                << names[i] << "\n ours: " << ours->declaration << "\n reference: " << *references[i];
        }
        // The reference may put a variable's name inside its type
        // ("int (*x)[8]"), so the name is compared and removed first.
        const std::string name = normalised(ours->name);
        std::string reference = normalised(*references[i]);
        if (hasSignature && !ours->declaration.ends_with(ours->name)) {
            reference = withReturnDeclaratorInFront(reference, name);
        }
        std::string declaration = normalised(ours->declaration);
        const auto inReference = reference.find(name);
        const auto inOurs = declaration.rfind(name);
        EXPECT_NE(inReference, std::string::npos) << names[i] << ": " << reference << " lacks " << name;
        EXPECT_NE(inOurs, std::string::npos) << names[i];
        if (inReference == std::string::npos || inOurs == std::string::npos) continue;
        // Special names carry no signature here; conversion operators do
        // not repeat their type in front.
        if (!hasSignature) reference = reference.substr(inReference, name.size());
        if (isConversion) reference.erase(0, reference.find(name));
        reference.erase(reference.find(name), name.size());
        declaration.erase(inOurs, name.size());
        EXPECT_EQ(declaration, reference) << names[i] << "\n ours: " << ours->declaration
                                          << "\n reference: " << *references[i];
        ++compared;
    }
    EXPECT_GT(compared, 2000);
}

} // namespace
} // namespace kx
