/*
 * Checks how a located diagnostic becomes one line of text: the message for its kind, then in
 * parentheses whichever of structure, index and offset are present. The first test supplies its
 * own small table to reach each combination, and the second uses the embedded texts to check
 * places alone.
 */
#include "foundation/LocatedDiagnosticText.h"

#include <gtest/gtest.h>

#include <limits>

namespace kx {

// The index is stored from 0 and shown from 1, after the structure's name or
// in the structure's own words, which may also show it as stored.
TEST(LocatedDiagnosticText, SaysWhatAndWhereWithThePartsThatAreKnown) {
    // A structure's own index text replaces both its name and the general "entry" wording. Such a
    // text picks the number by position: %1$lld is the index counted from 1 and %2$lld the index
    // as stored, so index 1 of operands gives "operand 2" and index 0 of mft gives "MFT record 0".
    const Localizer localizer({R"json({"bad_entry": "Entry %@ is damaged.", "gpt_entries": "GPT partition entries",
                                   "operands": "operands", "mft": "MFT",
                                   "diagnostic_place_index": "entry %lld",
                                   "diagnostic_place_index_operands": "operand %1$lld",
                                   "diagnostic_place_index_mft": "MFT record %2$lld",
                                   "diagnostic_place_offset": "at 0x%llX",
                                   "diagnostic_line": "%@ (%@)"})json"});
    // Adding 1 to this index does not fit in a signed 64-bit integer, yet the line must show
    // 9223372036854775808.
    constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
    struct Case {
        LocatedDiagnostic diagnostic;
        const char* line;
    };
    // Absent and zero differ: offset 0 still gives "at 0x0", while an empty offset adds nothing,
    // and with no place at all the parentheses go too. A negative index is shown unchanged, and a
    // kind with no text in the table stands for itself.
    const Case cases[] = {
        {{.kind = "bad_entry", .structure = {}, .index = {}, .offset = {}, .arguments = {"%s"}}, "Entry %s is damaged."},
        {{.kind = "bad_entry", .structure = "gpt_entries", .index = 4, .offset = 0x4400, .arguments = {"A"}},
         "Entry A is damaged. (GPT partition entries, entry 5, at 0x4400)"},
        {{.kind = "bad_entry", .structure = "gpt_entries", .index = 0, .offset = {}, .arguments = {}}, "Entry  is damaged. (GPT partition entries, entry 1)"},
        {{.kind = "bad_entry", .structure = {}, .index = {}, .offset = 0, .arguments = {}}, "Entry  is damaged. (at 0x0)"},
        {{.kind = "bad_entry", .structure = "operands", .index = 1, .offset = 7, .arguments = {}}, "Entry  is damaged. (operand 2, at 0x7)"},
        {{.kind = "bad_entry", .structure = "operands", .index = {}, .offset = {}, .arguments = {}}, "Entry  is damaged. (operands)"},
        {{.kind = "bad_entry", .structure = "mft", .index = 0, .offset = {}, .arguments = {}}, "Entry  is damaged. (MFT record 0)"},
        {{.kind = "bad_entry", .structure = {}, .index = largest, .offset = {}, .arguments = {}}, "Entry  is damaged. (entry 9223372036854775808)"},
        {{.kind = "unknown_key", .structure = {}, .index = -1, .offset = {}, .arguments = {}}, "unknown_key (entry -1)"},
    };
    for (const auto& c : cases) EXPECT_EQ(diagnosticLine(c.diagnostic, localizer), c.line);
}

// A cluster is known by its number, which the format counts from 2: the
// place shows it as stored.
TEST(LocatedDiagnosticText, ClustersAreNamedByTheirNumber) {
    const Localizer english = Localizer::embedded("");
    // Index 7 must read as cluster 7, not 8.
    EXPECT_EQ(diagnosticPlace({.kind = "k", .structure = "fat_structure_cluster_chain", .index = 7, .offset = 0x20E, .arguments = {}}, english),
              "Cluster chain, cluster 7, at 0x20E");
    EXPECT_EQ(diagnosticPlace({.kind = "k", .structure = "exfat_structure_cluster_run", .index = 2, .offset = {}, .arguments = {}}, english),
              "exFAT cluster run, cluster 2");
}

} // namespace kx
