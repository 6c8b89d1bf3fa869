#include "foundation/FileNameOrder.h"
#include "foundation/FileNameRanks.h"
#include "foundation/TextDecoding.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <unicode/coleitr.h>
#include <unicode/coll.h>
#include <unicode/tblcoll.h>
#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/uset.h>
#include <unicode/uversion.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kx {
namespace {
std::atomic<int> icuVersionQueries{0};
std::atomic<int> collatorVersionQueries{0};
// Set to "library" or "collator": which version this program says is another.
constexpr const char* kAnotherIcu = "KX_TEST_ANOTHER_ICU";
bool saysAnother(const char* which) {
    const char* said = std::getenv(kAnotherIcu);
    return said && std::strcmp(said, which) == 0;
}
} // namespace
} // namespace kx

#define KX_NAME_TEXT(name) #name
#define KX_ENTRY_POINT_TEXT(name) KX_NAME_TEXT(name)

// ICU's version and the collator's as the order asks for them, taking the
// place of ICU's own in this program: told so, they say a later one, another
// ICU than the one the build made the table from.
U_CAPI void U_EXPORT2 u_getVersion(UVersionInfo versionArray) {
    ++kx::icuVersionQueries;
    u_versionFromString(versionArray, U_ICU_VERSION);
    if (kx::saysAnother("library")) ++versionArray[2];
}

U_CAPI void U_EXPORT2 ucol_getVersion(const UCollator* collator, UVersionInfo info) {
    using Real = void (*)(const UCollator*, UVersionInfo);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, KX_ENTRY_POINT_TEXT(ucol_getVersion)));
    ++kx::collatorVersionQueries;
    real(collator, info);
    if (kx::saysAnother("collator")) ++info[3];
}

namespace kx {
namespace {

TEST(FileNameOrderTest, OrdersLikeAFileBrowser) {
    struct Case {
        const char* a;
        const char* b;
        bool less;
    };
    const Case cases[] = {
        {"file2", "file10", true},  {"file10", "file2", false}, {"apple", "Banana", true}, {"Apple", "banana", true},
        {"b", "A", false},          {"a", "A", true},           {"A", "a", false},        {"\xC3\xA9t\xC3\xA9", "f", true},
        {"e", "\xC3\xA9", true},    {"same", "same", false},    {"", "a", true},
    };
    for (const auto& c : cases) EXPECT_EQ(fileNameLess(c.a, c.b), c.less) << c.a << " < " << c.b;
}

// Sorting by collation keys must give exactly the order a stable sort with
// fileNameLess gives: digit runs, case, accents, a long name, an ill-formed
// one, and equal names (tagged so their kept order shows).
TEST(FileNameOrderTest, SortByKeysMatchesStableSortWithTheComparison) {
    const std::vector<std::string> names = {
        "file10", "File 2.txt", "file2", "report-100.DAT", "\xC3\x9C" "bung_7", "Ubung_7", "ubung_07", "a", "A", "",
        "\xC3\xA9t\xC3\xA9", "ete", "\xC3\xA9", "e", "z9", "Z10", std::string(300, 'x') + "1", std::string(300, 'x'),
        "bad\xFF" "name", "file2", "a", "0001", "1", "01", "\xE6\x97\xA5\xE6\x9C\xAC", "\xCE\xB1\xCE\xB2", "~", "_x", "x_",
    };
    std::vector<std::pair<std::string, std::size_t>> tagged;
    for (std::size_t i = 0; i < names.size(); ++i) tagged.emplace_back(names[i], i);
    auto expected = tagged;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto& x, const auto& y) { return fileNameLess(x.first, y.first); });
    // From the listed order and from its reverse, so ties start both ways round.
    for (const bool reversed : {false, true}) {
        auto sorted = tagged;
        auto reference = tagged;
        if (reversed) {
            std::reverse(sorted.begin(), sorted.end());
            std::reverse(reference.begin(), reference.end());
            std::stable_sort(reference.begin(), reference.end(),
                             [](const auto& x, const auto& y) { return fileNameLess(x.first, y.first); });
        } else {
            reference = expected;
        }
        sortByFileName(sorted, [](const auto& item) -> std::string_view { return item.first; });
        EXPECT_EQ(sorted, reference) << (reversed ? "from the reverse order" : "from the listed order");
    }
}

// Names of Latin letters, digits and ASCII punctuation are ordered from a
// table first and collated only where it ties: wherever the two could
// differ (case, accents, digit runs with leading zeros, punctuation, equal
// names, a name the table cannot rank among them) the order must be the
// collator's.
TEST(FileNameOrderTest, QuickOrderAgreesWithCollation) {
    const std::vector<std::vector<std::string>> lists = {
        {"a", "A", "\xC3\xA0", "\xC3\x80", "b", "B", "a", "A"},                                  // case, accents, ties
        {"file10", "file2", "file02", "File2", "file002", "file1", "file0", "file00", "file"},  // digit runs
        {"x 1", "x-1", "x_1", "x.1", "x1", "x~1", "x!1", "x(1)", "x,1", "x;1", "x+1", "x=1"},    // punctuation
        {"r\xC3\xA9sum\xC3\xA9", "resume", "R\xC3\xA9sum\xC3\xA9", "resum\xC3\xA9", "resumes", "r\xC3\xA9sum"},
        {"\xC3\x9C" "bung_10", "Ubung_9", "\xC3\xBC" "bung_9", "\xC3\x9C" "bung_9", "ubung_10"},
        {"Stra\xC3\x9F" "e", "Strasse", "Strase", "Strazze", "Stra", "Stra\xC3\x9F" "a", "Strassb", "\xC3\x86" "b", "Aea"},  // letters that weigh as two
        {"\xC5\x81" "\xC3\xB3" "d\xC5\xBA", "Lodz", "lodz", "\xC3\x98ystein", "Oystein", "\xC3\x86gir", "Aegir"},
        {"v1.10.2", "v1.9.12", "v1.10.10", "v01.10.2", "v1.10", "v1.1"},
        {"a9", "a" + std::string(70, '9'), "a" + std::string(65, '0') + "1", "a10", "a01"},     // long digit runs
        {"file2", "file10", "\xE6\x97\xA5\xE6\x9C\xAC", "File1"},                               // one the table cannot rank
        {"z", "Z", "zz", "z z", "", " ", "  "},
        // Ill-formed UTF-8 (a cut sequence, a lead before ASCII, an overlong
        // form, a lone continuation byte, a cut ideograph) among names the
        // table ranks: the collator reads each bad byte as U+FFFD.
        {"e", "x\xC3", "f", "E"},
        {"e", "\xC3" "A", "\xC3\x81", "A", "f"},
        {"/", "\xC0\xAF", "0", "a"},
        {"a", "\x80" "a", "b"},
        {"\xE4\xB8", "\xE4\xB8\x80", "a", "\xE4" "a"},
    };
    for (const auto& names : lists) {
        std::vector<std::pair<std::string, std::size_t>> tagged;
        for (std::size_t i = 0; i < names.size(); ++i) tagged.emplace_back(names[i], i);
        for (const bool reversed : {false, true}) {
            auto sorted = tagged;
            if (reversed) std::reverse(sorted.begin(), sorted.end());
            auto expected = sorted;
            std::stable_sort(expected.begin(), expected.end(),
                             [](const auto& x, const auto& y) { return fileNameLess(x.first, y.first); });
            sortByFileName(sorted, [](const auto& item) -> std::string_view { return item.first; });
            EXPECT_EQ(sorted, expected) << "list starting " << names.front() << (reversed ? ", reversed" : "");
        }
    }
}

// Seeded random names over the characters the table ranks, with many near
// ties, sorted both ways. Only characters the table ranks: one it cannot
// rank (such as "ß") sends the whole list to collation keys, and the rounds
// would then check nothing of the quick order.
// Whether sortByFileName orders the tagged names as a stable sort with fileNameLess does.
testing::AssertionResult sortsAsTheCollator(std::vector<std::pair<std::string, std::size_t>> tagged) {
    auto expected = tagged;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto& x, const auto& y) { return fileNameLess(x.first, y.first); });
    sortByFileName(tagged, [](const auto& item) -> std::string_view { return item.first; });
    for (std::size_t i = 0; i < tagged.size(); ++i)
        if (tagged[i] != expected[i])
            return testing::AssertionFailure() << "at " << i << ": " << tagged[i].first << " (" << tagged[i].second
                                               << ") where the collator puts " << expected[i].first << " ("
                                               << expected[i].second << ")";
    return testing::AssertionSuccess();
}

TEST(FileNameOrderTest, QuickOrderAgreesWithCollationOnRandomNames) {
    const std::vector<std::string> pieces = {
        "a", "A", "b", "B", "e", "E", "\xC3\xA9", "\xC3\x89", "\xC3\xA8", "o", "\xC3\xB6", "\xC3\x96", "u", "\xC3\xBC",
        "0", "00", "1", "01", "2", "9", "10", "007", " ", "-", "_", ".", "~", "(", "'", "z", "Z", "s",
    };
    std::mt19937 rng(97);
    for (int round = 0; round < 40; ++round) {
        std::vector<std::pair<std::string, std::size_t>> tagged;
        for (std::size_t i = 0; i < 200; ++i) {
            std::string name;
            for (std::size_t k = 0, n = 1 + rng() % 6; k < n; ++k) name += pieces[rng() % pieces.size()];
            tagged.emplace_back(std::move(name), i);
        }
        ASSERT_TRUE(sortsAsTheCollator(std::move(tagged))) << "round " << round;
    }
}

// Long lists are ordered by a radix pass over the first 16 bytes of the
// names' rank keys and by whole keys and the collator where those tie:
// seeded lists of a few thousand names that share prefixes shorter and
// longer than that, differ in digit runs, case and accents, and repeat.
TEST(FileNameOrderTest, QuickOrderAgreesWithCollationOnLongLists) {
    const std::vector<std::string> prefixes = {
        "", "a", "File ", "report-", "\xC3\x9C" "bung_", "a very long common prefix of names ", "A VERY LONG COMMON PREFIX OF NAMES ",
        "a very long common pr\xC3\xA9" "fix of names ",
    };
    const std::vector<std::string> pieces = {"1", "01", "10", "9", "x", "X", "\xC3\xA9", "e", ".txt", ".TXT", " ", "-", "_", "z"};
    std::mt19937 rng(2024);
    for (int round = 0; round < 6; ++round) {
        std::vector<std::pair<std::string, std::size_t>> tagged;
        const std::size_t count = 500 + rng() % 3000;
        for (std::size_t i = 0; i < count; ++i) {
            std::string name = prefixes[rng() % prefixes.size()];
            for (std::size_t k = 0, n = rng() % 5; k < n; ++k) name += pieces[rng() % pieces.size()];
            if (rng() % 3 == 0) name += std::to_string(rng() % 100000);
            tagged.emplace_back(std::move(name), i);
        }
        ASSERT_TRUE(sortsAsTheCollator(std::move(tagged))) << "round " << round;
    }
}

std::string utf8Of(char32_t cp) {
    std::string out;
    appendUTF8(out, cp);
    return out;
}
// Greek, Cyrillic, Arabic and CJK names are ranked from the table too (CJK
// by weights looked up as met), names with other characters by key heads and
// the collator: seeded lists from whole blocks (combining marks, Arabic-Indic
// digits, a tatweel between digits, unassigned code points and all), with
// common prefixes longer than the heads, digit runs, case pairs and repeats.
TEST(FileNameOrderTest, QuickOrderAgreesWithCollationOnOtherScripts) {
    const std::vector<std::string> prefixes = {
        "", "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82 ", "\xCE\xB1\xCF\x81\xCF\x87\xCE\xB5\xCE\xAF\xCE\xBF_",
        "\xE6\x96\x87\xE4\xBB\xB6\xE5\xA4\xB9\xE6\x96\x87\xE4\xBB\xB6\xE5\xA4\xB9\xE6\x96\x87\xE4\xBB\xB6-",
        "\xD9\x85\xD9\x84\xD9\x81 ", "File ", "1\xD9\x80" "2",
    };
    const std::vector<std::string> pieces = {
        "\xD0\xB0", "\xD0\x90", "\xD1\x91", "\xD0\x95", "\xD0\xB9", "\xD0\xB8", "\xCE\xB1", "\xCE\x91", "\xCE\xAC", "\xCF\x82",
        "\xCF\x83", "\xE4\xB8\x80", "\xE9\xBE\x8D", "\xD8\xA7", "\xD8\xA3", "\xD8\xA8", "\xD9\x80", "1", "01", "10", "9",
        "e", "\xC3\xA9", "E", ".txt", " ", "-", "7", "(",
    };
    // Blocks drawn from at random, whole.
    const std::vector<std::pair<char32_t, char32_t>> blocks = {
        {0x370, 0x3FF}, {0x400, 0x4FF}, {0x600, 0x6FF}, {0x4E00, 0x9FFF}};
    // Letters of one weight each, CJK ideographs, digits and punctuation.
    const std::vector<std::pair<char32_t, char32_t>> plainLetters = {
        {0x410, 0x44F}, {0x3B1, 0x3C9}, {0x391, 0x3A1}, {0x628, 0x63A}, {0x4E00, 0x9FFF}, {'a', 'z'}};
    std::mt19937 rng(104);
    for (int round = 0; round < 12; ++round) {
        std::vector<std::pair<std::string, std::size_t>> tagged;
        const std::size_t count = 40 + rng() % 3000;
        for (std::size_t i = 0; i < count; ++i) {
            std::string name = prefixes[rng() % prefixes.size()];
            for (std::size_t k = 0, n = rng() % 6; k < n; ++k) {
                // Even rounds only hold letters the table ranks (one name it
                // cannot rank sends the whole list to key heads).
                if (round % 2 == 0) {
                    const auto& [first, last] = plainLetters[rng() % plainLetters.size()];
                    name += rng() % 3 == 0 ? pieces[rng() % 4 + pieces.size() - 4]
                                           : utf8Of(first + static_cast<char32_t>(rng() % (last - first + 1)));
                } else if (rng() % 2 == 0) {
                    name += pieces[rng() % pieces.size()];
                } else {
                    const auto& [first, last] = blocks[rng() % blocks.size()];
                    name += utf8Of(first + static_cast<char32_t>(rng() % (last - first + 1)));
                }
            }
            if (rng() % 3 == 0) name += std::to_string(rng() % 100000);
            tagged.emplace_back(std::move(name), i);
        }
        ASSERT_TRUE(sortsAsTheCollator(std::move(tagged))) << "round " << round;
    }
}

// Latin letters up to U+024F: those the table ranks (accented letters as
// their base letters, letters of a weight of their own such as "\xC3\xBE" and
// "\xC5\x8B" by it) among ASCII letters and the pairs they come near ("th",
// "ng", "ss", "ae"); in odd rounds any character of the blocks, so that the
// names go by key heads. Seeded lists, sorted both ways.
TEST(FileNameOrderTest, QuickOrderAgreesWithCollationOnLatinLetters) {
    std::vector<char32_t> ranked;
    for (char32_t cp = 0xC0; cp < 0x250; ++cp)
        if (kGeneratedFileNameRanks.rank[cp] != 0) ranked.push_back(cp);
    ASSERT_GT(ranked.size(), 300u);
    const std::vector<std::string> pieces = {"t", "h", "th", "n", "g", "ng", "s", "ss", "a", "e", "ae", "o", "i", "I",
                                             "L", "l", "d", "D", "1", "01", " ", "-", "."};
    std::mt19937 rng(250);
    for (int round = 0; round < 8; ++round) {
        std::vector<std::pair<std::string, std::size_t>> tagged;
        const std::size_t count = 100 + rng() % 2000;
        for (std::size_t i = 0; i < count; ++i) {
            std::string name;
            for (std::size_t k = 0, n = 1 + rng() % 5; k < n; ++k) {
                if (rng() % 2 == 0) name += pieces[rng() % pieces.size()];
                else if (round % 2 == 0) name += utf8Of(ranked[rng() % ranked.size()]);
                else name += utf8Of(0xC0 + static_cast<char32_t>(rng() % (0x250 - 0xC0)));
            }
            tagged.emplace_back(std::move(name), i);
        }
        ASSERT_TRUE(sortsAsTheCollator(tagged)) << "round " << round;
        std::reverse(tagged.begin(), tagged.end());
        ASSERT_TRUE(sortsAsTheCollator(std::move(tagged))) << "round " << round << ", reversed";
    }
}

// Names whose first levels tie, told apart by case, accents, a final sigma,
// a tatweel or leading zeros only: the order decides them by the weights the
// table holds below the first level, and must decide as the collator does.
TEST(FileNameOrderTest, TiesOnTheFirstLevelAreDecidedAsTheCollatorDecides) {
    ASSERT_TRUE(kGeneratedFileNameRanks.tailsUsable);
    std::vector<std::vector<char32_t>> sameRank(FileNameRanks::kIgnorable + 1);
    for (char32_t cp = 0; cp < FileNameRanks::kLimit; ++cp)
        if (kGeneratedFileNameRanks.rank[cp] != 0 && (cp < '0' || cp > '9'))
            sameRank[kGeneratedFileNameRanks.rank[cp]].push_back(cp);
    std::vector<std::vector<char32_t>> families;
    for (auto& family : sameRank)
        if (family.size() > 1) families.push_back(family);
    ASSERT_GT(families.size(), 60u);
    const std::vector<char32_t> tatweels = sameRank[FileNameRanks::kIgnorable];
    ASSERT_FALSE(tatweels.empty());
    std::mt19937 rng(1219);
    for (int round = 0; round < 12; ++round) {
        std::vector<std::pair<std::string, std::size_t>> tagged;
        for (int base = 0; base < 60; ++base) {
            // A word of letters of several families, some digits, a joint.
            std::vector<int> letters;
            for (std::size_t k = 0, n = 1 + rng() % 6; k < n; ++k) letters.push_back(static_cast<int>(rng() % families.size()));
            const int number = static_cast<int>(rng() % 1000);
            for (int variant = 0; variant < 8; ++variant) {
                std::string name;
                for (std::size_t k = 0; k < letters.size(); ++k) {
                    const auto& family = families[static_cast<std::size_t>(letters[k])];
                    name += utf8Of(family[rng() % family.size()]);
                    if (rng() % 9 == 0) name += utf8Of(tatweels[rng() % tatweels.size()]);
                    if (k == letters.size() / 2) name += rng() % 2 ? " " : "-";
                }
                if (round % 2 == 0) name += std::string(rng() % 3, '0') + std::to_string(number);
                tagged.emplace_back(std::move(name), tagged.size());
            }
        }
        std::shuffle(tagged.begin(), tagged.end(), rng);
        for (std::size_t i = 0; i < tagged.size(); ++i) tagged[i].second = i;
        ASSERT_TRUE(sortsAsTheCollator(tagged)) << "round " << round;
    }
}

// The order ranks a Latin, Greek, Cyrillic or Arabic character by its
// first-level key alone: the collator's own elements must show one
// first-level weight for each character the table ranks (an expansion, such
// as "\xC3\x9F" as "ss", would be ordered as one letter where it weighs as
// two, and its key may be as short as one weight's).
TEST(FileNameOrderTest, CharactersRankedByTheirKeyHaveOneWeight) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    ASSERT_TRUE(U_SUCCESS(status));
    collator->setStrength(icu::Collator::PRIMARY);
    auto* rules = dynamic_cast<icu::RuleBasedCollator*>(collator.get());
    ASSERT_TRUE(rules);
    const FileNameRanks table = FileNameRanks::fromCollator();
    ASSERT_TRUE(table.usable);
    std::vector<std::string> expanded;
    std::size_t ranked = 0;
    for (UChar32 cp = 0xC0; cp < 0x700; ++cp) {
        if (table.rank[cp] == 0 || table.rank[cp] == FileNameRanks::kIgnorable) continue;
        ++ranked;
        const icu::UnicodeString text(cp);
        std::unique_ptr<icu::CollationElementIterator> elements(rules->createCollationElementIterator(text));
        ASSERT_TRUE(elements);
        int weights = 0;
        for (std::int32_t ce = elements->next(status); ce != icu::CollationElementIterator::NULLORDER; ce = elements->next(status))
            if (icu::CollationElementIterator::primaryOrder(ce) != 0 && (ce & 0xC0) != 0xC0) ++weights;
        if (weights != 1) expanded.push_back(std::to_string(cp) + " has " + std::to_string(weights));
    }
    EXPECT_GT(ranked, 700u);
    EXPECT_TRUE(expanded.empty()) << expanded.size() << " characters, the first: " << expanded.front();
}

// The table a process uses is made at build time; it must be the one made
// from the collator at run time, entry for entry, ideographs and all.
TEST(FileNameOrderTest, GeneratedRanksAreThoseOfTheCollator) {
    UVersionInfo version;
    u_getVersion(version);
    ASSERT_TRUE(std::equal(version, version + U_MAX_VERSION_LENGTH, kGeneratedFileNameRanks.icuVersion))
        << "the table was made from another ICU than the tests run with";
    const std::unique_ptr<icu::Collator> collator = FileNameRanks::fileNameCollator();
    ASSERT_TRUE(collator);
    ucol_getVersion(collator->toUCollator(), version);
    EXPECT_TRUE(std::equal(version, version + U_MAX_VERSION_LENGTH, kGeneratedFileNameRanks.collatorVersion));
    const FileNameRanks built = FileNameRanks::fromCollator();
    ASSERT_TRUE(built.usable);
    EXPECT_TRUE(kGeneratedFileNameRanks.usable);
    EXPECT_EQ(kGeneratedFileNameRanks.digitRank, built.digitRank);
    std::vector<std::string> differing;
    for (char32_t cp = 0; cp < FileNameRanks::kLimit; ++cp)
        if (kGeneratedFileNameRanks.rank[cp] != built.rank[cp])
            differing.push_back("U+" + std::to_string(cp) + ": " + std::to_string(kGeneratedFileNameRanks.rank[cp]) +
                                " made, " + std::to_string(built.rank[cp]) + " from the collator");
    const std::unique_ptr<icu::Collator> primary = FileNameRanks::primaryCollator();
    ASSERT_TRUE(primary);
    std::size_t weighed = 0;
    for (char32_t first = FileNameRanks::kFirstIdeograph; first <= FileNameRanks::kLastIdeograph;
         first += FileNameRanks::kIdeographBlock) {
        std::uint32_t weights[FileNameRanks::kIdeographBlock];
        built.weighIdeographBlock(primary.get(), first, weights);
        for (char32_t i = 0; i < FileNameRanks::kIdeographBlock; ++i) {
            const std::uint8_t* made = kGeneratedFileNameRanks.ideographWeights + 3 * (first + i - FileNameRanks::kFirstIdeograph);
            const std::uint32_t madeWeight = made[0] == 0 ? FileNameRanks::kUnranked
                                                          : (std::uint32_t{made[0]} << 16) | (std::uint32_t{made[1]} << 8) | made[2];
            weighed += weights[i] != FileNameRanks::kUnranked;
            if (madeWeight != weights[i])
                differing.push_back("U+" + std::to_string(first + i) + ": " + std::to_string(madeWeight) + " made, " +
                                    std::to_string(weights[i]) + " from the collator");
        }
    }
    EXPECT_EQ(weighed, FileNameRanks::kIdeographs);
    const FileNameRanks::Tails tails = built.tailsFromCollator();
    EXPECT_EQ(kGeneratedFileNameRanks.tailsUsable, tails.usable);
    EXPECT_EQ(kGeneratedFileNameRanks.ideographTailsCommon, tails.ideographsCommon);
    for (char32_t cp = 0; cp < FileNameRanks::kLimit; ++cp)
        if (!std::equal(tails.tail[cp].begin(), tails.tail[cp].end(), kGeneratedFileNameRanks.tails[cp]))
            differing.push_back("U+" + std::to_string(cp) + ": its tail");
    EXPECT_TRUE(differing.empty()) << differing.size() << " entries differ, the first: " << differing.front();
}

// Names of Latin letters with accents and strokes, Cyrillic, Greek, Arabic
// and CJK words go by the table (one character it cannot rank would send
// the whole list to collation key heads): every letter of such names is
// ranked, and their order is the collator's.
TEST(FileNameOrderTest, LettersOfCommonNamesAreRankedByTheTable) {
    const std::vector<char32_t> letters = {0xE9, 0xE8, 0xFC, 0xF6, 0xE4, 0xF1, 0xE7, 0xC9, 0xDC, 0x159, 0x161, 0x142,
                                           0x141, 0x17E, 0x10D, 0x111, 0x131, 0xF8, 0xD8, 0xE5, 0x430, 0x44F, 0x410,
                                           0x42F, 0x451, 0x3B1, 0x3C9, 0x391, 0x3A9, 0x627, 0x64A};
    std::vector<std::string> unranked;
    for (const char32_t cp : letters)
        if (kGeneratedFileNameRanks.rank[cp] == 0) unranked.push_back("U+" + std::to_string(cp));
    EXPECT_TRUE(unranked.empty()) << unranked.size() << " not ranked, the first: " << unranked.front();
    std::vector<std::pair<std::string, std::size_t>> tagged;
    const std::vector<std::string> words = {"\xC5\x81\xC3\xB3" "d\xC5\xBA", "Lodz", "lodz", "\xC5\x99" "eka", "reka", "Reka",
                                            "\xC5\xA1kola", "skola", "\xC3\xB8l", "ol", "\xD0\xB0\xD1\x8F", "\xCE\xB1\xCF\x89",
                                            "\xD8\xA7\xD9\x8A", "\xE4\xB8\x80", "\xE9\xBE\x8D", "\xC5\x82" "a", "la", "lb"};
    for (std::size_t i = 0; i < 3 * words.size(); ++i)
        tagged.emplace_back(words[i % words.size()] + (i % 2 ? " 2" : "-10"), i);
    EXPECT_TRUE(sortsAsTheCollator(std::move(tagged)));
}

// Names the table cannot rank are ordered by the key of a first part, cut
// before an ASCII character other than a digit, a CJK ideograph or a Hangul
// syllable: none of them may continue a contraction or combine with what
// goes before, which the collator's set of such characters says.
TEST(FileNameOrderTest, KeyHeadsAreCutOnlyBeforeCharactersThatStartAfresh) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    ASSERT_TRUE(U_SUCCESS(status));
    collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    std::unique_ptr<USet, decltype(&uset_close)> unsafe(uset_openEmpty(), uset_close);
    ucol_getUnsafeSet(collator->toUCollator(), unsafe.get(), &status);
    ASSERT_TRUE(U_SUCCESS(status));
    std::vector<UChar32> continuing;
    for (const auto& [first, last] : {std::pair<UChar32, UChar32>{0x20, 0x2F}, {0x3A, 0x7E}, {0x4E00, 0x9FFF}, {0xAC00, 0xD7A3}})
        for (UChar32 cp = first; cp <= last; ++cp)
            if (uset_contains(unsafe.get(), cp)) continuing.push_back(cp);
    EXPECT_TRUE(continuing.empty()) << continuing.size() << ", the first: U+" << std::hex << continuing.front();
}

// Under another ICU the table is made from its collator at run time, the
// ideographs weighed as met: the order's tests again in children of this
// program that say another ICU version, or another collator version (found
// once a tie makes the collator: that list is ordered again by the table
// made from it), but the test that compares the table made at build time.
TEST(FileNameOrderTest, UnderAnotherIcuTheTableIsMadeFromItsCollator) {
    if (std::getenv(kAnotherIcu)) {
        std::vector<std::string> names = {"\xE9\xBE\x8D", "b", "A", "\xE4\xB8\x80", "a2", "a", "a10"};
        sortByFileName(names, [](const std::string& name) -> std::string_view { return name; });
        EXPECT_EQ(names, (std::vector<std::string>{"a", "A", "a2", "a10", "b", "\xE4\xB8\x80", "\xE9\xBE\x8D"}));
        EXPECT_GT(icuVersionQueries.load(), 0) << "the order did not ask for ICU's version";
        if (saysAnother("collator")) {
            EXPECT_GT(collatorVersionQueries.load(), 0) << "the order did not ask for the collator's version";
        }
        return;
    }
    for (const char* which : {"library", "collator"}) {
        const test::CommandResult child = test::runCommand(
            std::string(kAnotherIcu) + "=" + which + " " +
            test::shellQuoted(std::filesystem::read_symlink("/proc/self/exe").string()) +
            " --gtest_filter='FileNameOrderTest.*-FileNameOrderTest.GeneratedRanksAreThoseOfTheCollator'");
        EXPECT_EQ(child.exitCode, 0) << which << ": " << child.output;
        EXPECT_NE(child.output.find("[  PASSED  ]"), std::string::npos) << which << ": " << child.output;
    }
}

TEST(FileNameOrderTest, SortsTheSameOnEveryThread) {
    const std::vector<std::string> expected = {"a1", "A1", "a2", "a10", "B", "c"};
    std::vector<std::thread> threads;
    std::vector<char> matched(4, 0);
    for (std::size_t t = 0; t < matched.size(); ++t) {
        threads.emplace_back([&, t] {
            bool ok = true;
            for (int round = 0; round < 200; ++round) {
                std::vector<std::string> names = {"c", "a10", "B", "a2", "A1", "a1"};
                auto byKeys = names;
                std::stable_sort(names.begin(), names.end(), [](const auto& x, const auto& y) { return fileNameLess(x, y); });
                sortByFileName(byKeys, [](const std::string& name) -> std::string_view { return name; });
                ok = ok && names == expected && byKeys == expected;
            }
            matched[t] = ok ? 1 : 0;
        });
    }
    for (auto& thread : threads) thread.join();
    for (char ok : matched) EXPECT_TRUE(ok);
}

} // namespace
} // namespace kx
