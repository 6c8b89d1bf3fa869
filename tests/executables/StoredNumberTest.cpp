// A field shown from a stored number: a value that was not read has the
// missing text and no offset, so the hex view never marks bytes that are not
// in the file.
#include "executables/StoredNumber.h"

#include "foundation/Localizer.h"

#include <gtest/gtest.h>

TEST(StoredNumber, FieldsShowWhatWasRead) {
    const std::string missing = kx::localized("exe_missing");
    struct Case {
        kx::StoredNumber number;
        std::optional<std::string> note;
        bool decimal;
        std::string value;
        std::optional<std::int64_t> offset;
    };
    const Case cases[] = {
        {{0x40, 4, 0x1F}, std::nullopt, false, "0x1F", 0x40},
        {{0x40, 4, 0x1F}, std::nullopt, true, "31", 0x40},
        {{0x40, 2, 0x10B}, "PE32", false, "0x10B (PE32)", 0x40},
        {{0x40, 8, std::nullopt}, std::nullopt, false, missing, std::nullopt},
        {{0x40, 8, std::nullopt}, std::nullopt, true, missing, std::nullopt},
        {{0x40, 4, std::nullopt}, "r-x", false, missing + " (r-x)", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const auto f = c.decimal ? kx::decimalField("n", c.number) : kx::numberField("n", c.number, c.note, 0x99);
        EXPECT_EQ(f.name, "n");
        EXPECT_EQ(f.value, c.value);
        EXPECT_EQ(f.offset, c.offset);
        EXPECT_EQ(f.length, c.number.width);
        if (!c.decimal) {
            EXPECT_EQ(f.target, 0x99);
        }
    }
}
