/*
 * Checks the way of bytes onto a pasteboard and back. Copying writes raw data with a text form and
 * raises a shared generation counter; reading takes data first, then text as hex digits, then the
 * text's UTF-8 bytes. Each test uses its own in-memory board.
 */
#include "pasteboard/MemoryPasteboard.h"
#include "pasteboard/PasteboardActivity.h"

#include <gtest/gtest.h>

namespace kx {

TEST(Pasteboard, CopyWritesBytesAndLatin1TextAndBumpsTheGeneration) {
    MemoryPasteboard board;
    auto& generation = PasteboardActivity::shared().generation;
    // The counter is shared by the whole process, so the test compares with its starting value
    // instead of zero.
    const auto before = generation.get();
    copyBytesToPasteboard(board, Bytes{0x41, 0x00, 0xFF});
    EXPECT_EQ(board.data(), (Bytes{0x41, 0x00, 0xFF}));
    // The explicit length keeps the zero byte from ending the string; 0xFF becomes U+00FF, two
    // bytes in UTF-8, which makes four.
    EXPECT_EQ(board.string(), std::string("A\0\u00FF", 4));
    copyBytesToPasteboard(board, Bytes{});
    EXPECT_EQ(board.data(), Bytes{});
    EXPECT_EQ(board.string(), "");
    // Copying no image leaves the board without bytes but still counts as one of the four copies.
    copyImageToPasteboard(board, std::nullopt);
    EXPECT_FALSE(pasteboardHasBytes(board));
    copyImageToPasteboard(board, Bytes{0x89, 'P', 'N', 'G'});
    EXPECT_EQ(board.image(), (Bytes{0x89, 'P', 'N', 'G'}));
    EXPECT_EQ(generation.get(), before + 4);
}

TEST(Pasteboard, HexTextParsing) {
    struct Case {
        std::string text;
        std::optional<Bytes> bytes;
    };
    // Whitespace is skipped, including U+00A0 and U+3000; an odd digit count or a foreign
    // character rejects the whole text.
    const Case cases[] = {
        {"0A 0b\n1F", Bytes{0x0A, 0x0B, 0x1F}},
        {"\t00\u00A0ff\u3000", Bytes{0x00, 0xFF}},
        {"ABC", std::nullopt},
        {"0x41", std::nullopt},
        {"  ", std::nullopt},
        {"", std::nullopt},
        {"\uFF10\uFF11", std::nullopt},  // full-width digits
        {"zz", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseHexPasteText(c.text), c.bytes) << c.text;
}

TEST(Pasteboard, ReadingPrefersDataThenHexThenUtf8) {
    MemoryPasteboard board;
    EXPECT_FALSE(readPasteboardBytes(board));
    EXPECT_FALSE(pasteboardHasBytes(board));
    board.setString("ABC");
    EXPECT_EQ(readPasteboardBytes(board), (Bytes{0x41, 0x42, 0x43}));
    board.setString("0x41");
    EXPECT_EQ(readPasteboardBytes(board), (Bytes{0x30, 0x78, 0x34, 0x31}));
    board.setString("  ");
    EXPECT_EQ(readPasteboardBytes(board), (Bytes{0x20, 0x20}));
    // An empty string yields empty bytes, not a missing value.
    board.setString("");
    EXPECT_EQ(readPasteboardBytes(board), Bytes{});
    board.setString("de ad");
    EXPECT_EQ(readPasteboardBytes(board), (Bytes{0xDE, 0xAD}));
    board.setData(Bytes{7});
    EXPECT_EQ(readPasteboardBytes(board), Bytes{7});
    EXPECT_TRUE(pasteboardHasBytes(board));
}

} // namespace kx
