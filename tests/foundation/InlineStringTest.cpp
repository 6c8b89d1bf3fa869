/*
 * Checks that a string which keeps short texts in itself behaves like std::string at lengths
 * around that limit. One test takes each length through construction, copy, move, assignment over
 * targets of other lengths and assignment from itself; the other compares every pair of a few
 * texts against the answers std::string gives.
 */
#include "foundation/InlineString.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kx {

// Lengths on both sides of what the string keeps in itself, through every
// way a text is made, copied, moved and replaced.
TEST(InlineString, KeepsEveryTextThroughCopiesAndMoves) {
    const std::size_t lengths[] = {0, 1, 15, 16, InlineString::kInlineBytes - 1, InlineString::kInlineBytes,
                                   InlineString::kInlineBytes + 1, 300};
    for (const std::size_t length : lengths) {
        std::string text;
        for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('a' + i % 26);
        SCOPED_TRACE(length);
        const InlineString made(text);
        EXPECT_EQ(made.view(), text);
        EXPECT_EQ(made.size(), length);
        EXPECT_EQ(made.data()[length], '\0');
        EXPECT_EQ(made.str(), text);
        EXPECT_EQ(made, text);

        // The move below empties this copy, so made keeps its text for the assignments in the
        // inner loop.
        InlineString copy(made);
        EXPECT_EQ(copy, made);
        InlineString moved(std::move(copy));
        EXPECT_EQ(moved.view(), text);
        EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): a moved-from text is empty

        // Each starting length meets each text length, so a target both grows and shrinks. After
        // the copy, the target holds length characters and the move replaces them with other.
        for (const std::size_t other : lengths) {
            InlineString target(std::string(other, 'x'));
            target = made;
            EXPECT_EQ(target.view(), text);
            InlineString source(std::string(other, 'y'));
            target = std::move(source);
            EXPECT_EQ(target.view(), std::string(other, 'y'));
        }
        InlineString self(text);
        const InlineString& alias = self;
        self = alias;
        EXPECT_EQ(self.view(), text);
        // A view of its own text, whole and in part.
        self = self.view();
        EXPECT_EQ(self.view(), text);
        // The source lies inside the target's own storage: at length 300, the 150 characters from
        // offset 150 become the whole text. Overwriting or freeing the storage before they are
        // copied would lose them.
        self = self.view().substr(length / 2);
        EXPECT_EQ(self.view(), text.substr(length / 2));
        for (const std::size_t other : lengths) {
            InlineString target(std::string(other, 'x'));
            target = std::string_view(text);
            EXPECT_EQ(target.view(), text);
        }
    }
}

TEST(InlineString, ComparesAsItsText) {
    // The two runs of z differ only in length, so the shorter must sort first, while "b" sorts
    // after the longer "ab".
    const std::vector<std::string> texts = {"", "a", "ab", std::string(46, 'z'), std::string(47, 'z'), "b"};
    for (const auto& a : texts)
        for (const auto& b : texts) {
            EXPECT_EQ(InlineString(a) == InlineString(b), a == b);
            EXPECT_EQ(InlineString(a) < InlineString(b), a < b);
            EXPECT_EQ(InlineString(a) == b, a == b);
            EXPECT_EQ(b == InlineString(a), a == b);
        }
}

} // namespace kx
