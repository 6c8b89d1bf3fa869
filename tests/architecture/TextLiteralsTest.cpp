// Words a user reads come from the string tables, so that every window speaks
// one language. A string literal in core/ or gui/ with non-ASCII characters, or
// with a word that only the German tables use, is therefore a text that
// bypassed them, unless it is a symbol listed below.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct AllowedLiteral {
    const char* file;
    const char* literal;
    const char* reason;
};

// Symbols drawn as text, never words; each stands where a theme icon is missing
// or is typography between translated parts; and machine names that are no text.
const AllowedLiteral allowedLiterals[] = {
    {"gui/filewindow/BitmapSettingsControls.cpp", "⇅", "flip button's glyph when the theme has no icon"},
    {"gui/filewindow/BitmapGuideLineButtons.cpp", "✓", "apply button's glyph when the theme has no icon"},
    {"gui/filewindow/BitmapGuideLineButtons.cpp", "↺", "reset button's glyph when the theme has no icon"},
    {"gui/filewindow/HexSearchBar.cpp", "■", "stop button's glyph"},
    {"gui/filewindow/HexSearchBar.cpp", "✕", "close button's glyph"},
    {"gui/filewindow/HexSearchBar.cpp", "↑", "search direction glyph (backward)"},
    {"gui/filewindow/HexSearchBar.cpp", "↓", "search direction glyph (forward)"},
    {"gui/diskwindow/DiskDeviceCard.cpp", "⚠ ", "warning sign before the translated boot-disk label"},
    {"gui/diskwindow/DiskDeviceCard.cpp", " · ", "separator between translated parts"},
    {"gui/diskwindow/DiskControlBar.cpp", "←", "back button's glyph when the theme has no icon"},
    {"gui/diskwindow/DiskControlBar.cpp", "→", "forward button's glyph when the theme has no icon"},
    {"gui/diskwindow/DiskControlBar.cpp", "↑", "up button's glyph when the theme has no icon"},
    {"gui/diskwindow/DiskChooserWindow.cpp", "–", "dash for a missing serial number"},
    {"gui/diskwindow/DiskBreadcrumbBar.cpp", "›", "breadcrumb separator"},
    // Instruction names that happen to be German words too.
    {"core/isa/x86/X86OpcodeTables.cpp", "das", "x86 mnemonic (decimal adjust after subtraction)"},
    {"core/analysis/MachineStateExecute.cpp", "das", "x86 mnemonic whose result the machine state forgets"},
};

bool hasNonAscii(const std::string& text) {
    for (unsigned char c : text)
        if (c >= 0x80) return true;
    return false;
}

// The string literals of a source file, outside comments; raw strings and
// character literals are read as literals too.
std::vector<std::string> stringLiterals(const std::string& source) {
    std::vector<std::string> literals;
    enum class State { code, lineComment, blockComment } state = State::code;
    for (std::size_t i = 0; i < source.size(); ++i) {
        const char c = source[i];
        const char next = i + 1 < source.size() ? source[i + 1] : '\0';
        if (state == State::lineComment) {
            if (c == '\n') state = State::code;
        } else if (state == State::blockComment) {
            if (c == '*' && next == '/') state = State::code, ++i;
        } else if (c == '/' && next == '/') {
            state = State::lineComment;
        } else if (c == '/' && next == '*') {
            state = State::blockComment;
        } else if (c == 'R' && next == '"' && (i == 0 || !std::isalnum(static_cast<unsigned char>(source[i - 1])))) {
            const std::size_t open = source.find('(', i + 2);
            if (open == std::string::npos) break;
            const std::string closing = ")" + source.substr(i + 2, open - i - 2) + "\"";
            const std::size_t end = source.find(closing, open);
            if (end == std::string::npos) break;
            literals.push_back(source.substr(open + 1, end - open - 1));
            i = end + closing.size() - 1;
        } else if (c == '"' || c == '\'') {
            std::string literal;
            std::size_t j = i + 1;
            for (; j < source.size() && source[j] != c && source[j] != '\n'; ++j) {
                if (source[j] == '\\' && j + 1 < source.size()) literal += source[j++];
                literal += source[j];
            }
            literals.push_back(literal);
            i = j;
        }
    }
    return literals;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs of letters; the bytes of a UTF-8 sequence count as letters, so that a
// German word keeps its umlauts.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> found;
    std::string word;
    for (unsigned char c : text) {
        if (std::isalpha(c) || c >= 0x80) {
            word += static_cast<char>(c);
        } else if (!word.empty()) {
            found.push_back(word);
            word.clear();
        }
    }
    if (!word.empty()) found.push_back(word);
    return found;
}

std::string lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The words of the German tables' texts that no English table uses, in any
// letter case: words that only a German text can bring into a literal.
std::set<std::string> germanOnlyWords(const fs::path& tables) {
    std::set<std::string> english;
    for (const auto& entry : fs::directory_iterator(tables))
        if (entry.path().extension() == ".json")
            for (const std::string& literal : stringLiterals(readFile(entry.path())))
                for (const std::string& word : words(literal)) english.insert(lowered(word));
    std::set<std::string> german;
    for (const auto& entry : fs::directory_iterator(tables / "de"))
        if (entry.path().extension() == ".json")
            for (const std::string& literal : stringLiterals(readFile(entry.path())))
                for (const std::string& word : words(literal))
                    if (word.size() >= 3 && !english.count(lowered(word))) german.insert(word);
    return german;
}

TEST(TextLiterals, NoWordsOutsideTheStringTables) {
    const fs::path root{KX_SOURCE_DIR};
    std::set<std::pair<std::string, std::string>> allowed;
    for (const AllowedLiteral& entry : allowedLiterals) allowed.insert({entry.file, entry.literal});
    std::set<std::pair<std::string, std::string>> seen;
    const std::set<std::string> german = germanOnlyWords(root / "resources" / "strings");
    ASSERT_GT(german.size(), 20u) << "the German tables were not found under " << root;
    std::size_t files = 0;
    for (const char* base : {"core", "gui"}) {
        for (const auto& entry : fs::recursive_directory_iterator(root / base)) {
            const std::string extension = entry.path().extension().string();
            if (extension != ".h" && extension != ".cpp") continue;
            ++files;
            const std::string file = fs::relative(entry.path(), root).generic_string();
            for (const std::string& literal : stringLiterals(readFile(entry.path()))) {
                const auto literalWords = words(literal);
                const bool hasGermanWord = std::any_of(literalWords.begin(), literalWords.end(),
                                                       [&](const std::string& w) { return german.count(w) > 0; });
                if (!hasNonAscii(literal) && !hasGermanWord) continue;
                seen.insert({file, literal});
                EXPECT_TRUE(allowed.count({file, literal}))
                    << file << " holds the text \"" << literal << "\": move it into the string tables under a key";
            }
        }
    }
    for (const AllowedLiteral& entry : allowedLiterals)
        EXPECT_TRUE(seen.count({entry.file, entry.literal}))
            << "the allowed literal \"" << entry.literal << "\" of " << entry.file << " is gone: drop it from the list";
    ASSERT_GT(files, 100u) << "the sources were not found under " << root;
    std::cout << std::size(allowedLiterals) << " symbol literals allowed, " << seen.size() << " found in " << files
              << " files; " << german.size() << " German words looked for\n";
}

} // namespace
