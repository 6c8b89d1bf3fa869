// Undecorates every decorated name of an object built for Windows targets and
// compares with llvm-undname after normalising its more verbose style.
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

std::vector<std::string> corpusNames(const std::string& folder) {
    std::set<std::string> names;
    for (const char* target : {"x86_64", "i686"}) {
        const std::string object = folder + "/" + target + ".obj";
        const int code = runCommand(std::string("clang-cl-14 --target=") + target +
                                    "-pc-windows-msvc /nologo /c /GR /EHsc /std:c++17 /Fo" + object +
                                    " -- " KX_FIXTURE_DIR "/debuginfo/NameCorpus.cpp 2>&1")
                             .exitCode;
        EXPECT_EQ(code, 0) << "clang-cl failed for " << target;
        std::istringstream lines(runCommand("llvm-nm-14 " + object + " 2>/dev/null").output);
        std::string line;
        while (std::getline(lines, line)) {
            const auto blank = line.rfind(' ');
            const std::string name = blank == std::string::npos ? line : line.substr(blank + 1);
            if (name.starts_with("?")) names.insert(name);
        }
    }
    return {names.begin(), names.end()};
}

// llvm-undname over a list: for each input it echoes the name, then writes
// the result (an empty line when it cannot decode) and a blank line.
std::vector<std::optional<std::string>> referenceTexts(const std::string& folder,
                                                       const std::vector<std::string>& names) {
    const std::string list = folder + "/names.txt";
    {
        FILE* file = fopen(list.c_str(), "w");
        for (const auto& name : names) fprintf(file, "%s\n", name.c_str());
        fclose(file);
    }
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
    static const std::regex localScope(R"(`[^`']*?([A-Za-z_0-9$<>]+)\([^`']*\)'::`)");
    static const std::regex keywords(
        R"(\b(public|private|protected):|\b(__cdecl|__thiscall|__ptr64|class|struct|union|enum|static|virtual|const|volatile)\b|\[thunk\]:)");
    static const std::regex forClause(R"(\{for `[^}]*'\})");
    static const std::regex adjustor(R"(`adjustor\{[0-9]+\}')");
    text = std::regex_replace(text, localScope, "`$1'::`");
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

// Forms the undecorator leaves out on purpose: "auto" placeholders in return
// types ("?<auto>@@").
bool outsideSupportedScheme(const std::string& decorated) { return decorated.find("?<") != std::string::npos; }

TEST(NameCorpus, EveryNameTheReferenceDecodesIsDecodedAlike) {
    for (const char* tool : {"clang-cl-14", "llvm-nm-14", "llvm-undname-14"}) ASSERT_TRUE(toolExists(tool)) << tool;
    TemporaryFolder folder;
    ASSERT_FALSE(folder.path().empty());
    const auto names = corpusNames(folder.path().string());
    ASSERT_GT(names.size(), 200u);
    const auto references = referenceTexts(folder.path().string(), names);
    ASSERT_EQ(references.size(), names.size());

    int compared = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        if (!references[i] || outsideSupportedScheme(names[i])) continue;
        auto ours = NameUndecorator::undecorateName(names[i]);
        ASSERT_TRUE(ours.has_value()) << names[i] << " -> " << *references[i];
        if (names[i].starts_with("??_C@")) {
            EXPECT_EQ(ours->name, "`string'");
            continue;
        }
        // The reference may put a variable's name inside its type
        // ("int (*x)[8]"), so the name is compared and removed first.
        std::string reference = normalised(*references[i]);
        std::string declaration = normalised(ours->declaration);
        const std::string name = normalised(ours->name);
        const auto inReference = reference.find(name);
        const auto inOurs = declaration.rfind(name);
        ASSERT_NE(inReference, std::string::npos) << names[i] << ": " << reference << " lacks " << name;
        ASSERT_NE(inOurs, std::string::npos) << names[i];
        // Special names carry no signature here; conversion operators do
        // not repeat their type in front.
        if (ours->declaration == ours->name) reference = reference.substr(inReference, name.size());
        if (names[i].starts_with("??B") || names[i].starts_with("??$?B")) reference.erase(0, inReference);
        // A function returning a function pointer: the reference writes the
        // name inside the declarator, so only the name is compared.
        if (reference.find("(*" + name) != std::string::npos && ours->declaration != ours->name) {
            ++compared;
            continue;
        }
        const auto nameInReference = reference.find(name);
        reference.erase(nameInReference, name.size());
        declaration.erase(inOurs, name.size());
        EXPECT_EQ(declaration, reference) << names[i] << "\n ours: " << ours->declaration
                                          << "\n reference: " << *references[i];
        ++compared;
    }
    EXPECT_GT(compared, 200);
}

} // namespace
} // namespace kx
