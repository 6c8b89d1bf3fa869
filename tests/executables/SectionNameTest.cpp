#include "executables/SectionName.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Names at the edge of the inline room and beyond it, through every way a
// name is copied or moved; a slip in ownership shows as a wrong text here
// and as a double free under the sanitizers.
TEST(SectionName, KeepsItsTextThroughCopiesAndMoves) {
    const std::string texts[] = {"", ".text", ".reloc\xEF\xBF\xBD", "12345678901", "123456789012",
                                 ".debug_rnglists", std::string(300, 'n')};
    for (const std::string& text : texts) {
        for (const std::string& other : texts) {
            const kx::SectionName name(text);
            EXPECT_EQ(name.view(), text);
            EXPECT_EQ(name.str(), text);

            kx::SectionName copy(name);
            kx::SectionName assigned(other);
            assigned = copy;
            EXPECT_EQ(assigned, text) << other;
            kx::SectionName moved(std::move(copy));
            EXPECT_EQ(moved, text);
            kx::SectionName moveAssigned(other);
            moveAssigned = std::move(moved);
            EXPECT_EQ(moveAssigned, text) << other;
            const kx::SectionName& same = moveAssigned;
            moveAssigned = same;
            EXPECT_EQ(moveAssigned, text);
            EXPECT_EQ(moveAssigned + "+10h", text + "+10h");
        }
    }
    // A vector grows by moving its names.
    std::vector<kx::SectionName> names;
    for (int i = 0; i < 100; ++i) names.emplace_back(std::string(static_cast<std::size_t>(i % 20), 'a' + i % 26));
    for (int i = 0; i < 100; ++i) EXPECT_EQ(names[i], std::string(static_cast<std::size_t>(i % 20), 'a' + i % 26));
}

} // namespace
