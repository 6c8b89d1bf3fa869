#include "foundation/LocatedDiagnosticText.h"

#include <gtest/gtest.h>

namespace kx {

TEST(LocatedDiagnosticText, SaysWhatAndWhereWithThePartsThatAreKnown) {
    const Localizer localizer({R"json({"bad_entry": "Entry %@ is damaged.", "gpt_entries": "GPT partition entries",
                                   "diagnostic_place_index": "entry %lld", "diagnostic_place_offset": "at 0x%llX",
                                   "diagnostic_line": "%@ (%@)"})json"});
    struct Case {
        LocatedDiagnostic diagnostic;
        const char* line;
    };
    const Case cases[] = {
        {{.kind = "bad_entry", .arguments = {"%s"}}, "Entry %s is damaged."},
        {{.kind = "bad_entry", .structure = "gpt_entries", .index = 5, .offset = 0x4400, .arguments = {"A"}},
         "Entry A is damaged. (GPT partition entries, entry 5, at 0x4400)"},
        {{.kind = "bad_entry", .offset = 0}, "Entry  is damaged. (at 0x0)"},
        {{.kind = "unknown_key", .index = -1}, "unknown_key (entry -1)"},
    };
    for (const auto& c : cases) EXPECT_EQ(diagnosticLine(c.diagnostic, localizer), c.line);
}

} // namespace kx
