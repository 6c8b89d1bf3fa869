#pragma once

#include <unicode/coll.h>
#include <unicode/uversion.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kx {

// The collator's first level for the characters of most file names, the
// table the quick file name order ranks names by: each printable ASCII
// character, each Latin letter up to U+024F, and each Greek, Cyrillic and
// Arabic character of one first-level weight (no combining mark, no digit)
// gets the rank of its weight, digits aside (an accented letter weighs as its
// base letter there and shares its rank); a CJK ideograph of U+4E00 to U+9FFF
// stands for its own weight, which lies above every rank. The first level
// decides wherever two names differ in it, so comparing ranks orders such
// names as collating them does; only names whose ranks tie need the collator.
// Made from ICU's collator, at build time for the ICU the build uses (see
// GeneratedFileNameRanks) and at run time for any other.
struct FileNameRanks {
    // Characters below this are ranked from the table.
    static constexpr char32_t kLimit = 0x700;
    static constexpr char32_t kFirstIdeograph = 0x4E00;
    static constexpr char32_t kLastIdeograph = 0x9FFF;
    static constexpr std::size_t kIdeographs = kLastIdeograph + 1 - kFirstIdeograph;
    // Ideographs weighed together; the range holds whole blocks of them.
    static constexpr char32_t kIdeographBlock = 64;
    static_assert(kIdeographs % kIdeographBlock == 0);
    // A rank from this on takes three bytes in a key (a lead byte from here and two more).
    static constexpr std::uint8_t kWideRank = 0xF0;
    // Every ideograph's weight begins with a byte from this on, above every wide rank's lead.
    static constexpr std::uint8_t kIdeographLead = 0xF8;
    // The rank of a character without a first-level weight (a tatweel).
    static constexpr std::uint16_t kIgnorable = 0xFFFF;
    // An ideograph's weight where it is not one of three bytes from kIdeographLead on.
    static constexpr std::uint32_t kUnranked = 1;

    std::array<std::uint16_t, kLimit> rank{};  // 0: not ranked
    std::uint8_t digitRank = 0;                // the rank a digit run begins with
    // The first-level key (with its terminating zero) of the highest rank;
    // an ideograph's weight must lie above it.
    std::string lastRankedKey;
    bool usable = false;  // false where the collator or its weights do not allow the table

    // Made from the root collator.
    static FileNameRanks fromCollator();

    // A ranked character's weights below the first level, which decide
    // between names whose first levels tie: its secondary weights, then its
    // tertiary ones, in order (kTailCommon for the common weight), at most
    // kTailWeights each, read from its own key; kNoTail in the first byte
    // where its key does not read as such weights. Layout: the secondary
    // count, kTailWeights weights, the tertiary count, kTailWeights weights.
    static constexpr std::size_t kTailWeights = 3;
    static constexpr std::size_t kTailBytes = 2 + 2 * kTailWeights;
    static constexpr std::uint8_t kNoTail = 0xFF;
    static constexpr std::uint8_t kTailCommon = 0x05;
    using Tail = std::array<std::uint8_t, kTailBytes>;
    // Every ranked character's tail, and whether every ideograph's is one
    // common weight on each level; empty where the tails do not order the
    // pairs of characters of one rank (in every order and before and after
    // another) as the collator does, so that ties are left to it.
    struct Tails {
        std::array<Tail, kLimit> tail{};
        bool ideographsCommon = false;
        bool usable = false;
    };
    Tails tailsFromCollator() const;
    // Appends the tail's weights to the secondary and tertiary sequences of
    // a name; comparing two names' sequences, secondary first, orders names
    // of equal first levels as the collator does.
    static void appendTail(const Tail& tail, std::string& secondary, std::string& tertiary) {
        secondary.append(reinterpret_cast<const char*>(tail.data() + 1), tail[0]);
        tertiary.append(reinterpret_cast<const char*>(tail.data() + 2 + kTailWeights), tail[1 + kTailWeights]);
    }

    // The collator file names are ordered by: the root collator, digit runs by value.
    static std::unique_ptr<icu::Collator> fileNameCollator();

    // The root collator at first-level strength, digits as characters: whose
    // keys the ranks and the ideographs' weights are read from.
    static std::unique_ptr<icu::Collator> primaryCollator();

    // The first-level weights (three bytes, or kUnranked) of the
    // kIdeographBlock ideographs from first on, from one key of them all (a
    // key costs the collator far more to begin than a character); where that
    // key is not one weight of three bytes a character, each is looked up on
    // its own. primary is primaryCollator()'s (or null: all unranked).
    void weighIdeographBlock(icu::Collator* primary, char32_t first, std::uint32_t* weights) const;
};

// The ranks and the ideographs' weights made at build time by the generator
// from the collator of the ICU the build uses (FileNameRanks::fromCollator,
// every ideograph block weighed).
struct GeneratedFileNameRanks {
    // u_getVersion() and the file name collator's ucol_getVersion() where
    // they were made: the table holds only for that ICU.
    UVersionInfo icuVersion;
    UVersionInfo collatorVersion;
    bool usable;
    std::uint8_t digitRank;
    std::uint16_t rank[FileNameRanks::kLimit];
    // Per ideograph its weight's three bytes, most significant first, or
    // zeros where kUnranked; one byte more, so that four can be read at each.
    std::uint8_t ideographWeights[3 * FileNameRanks::kIdeographs + 1];
    // FileNameRanks::tailsFromCollator()'s.
    bool tailsUsable;
    bool ideographTailsCommon;
    std::uint8_t tails[FileNameRanks::kLimit][FileNameRanks::kTailBytes];
};
extern const GeneratedFileNameRanks kGeneratedFileNameRanks;

} // namespace kx
