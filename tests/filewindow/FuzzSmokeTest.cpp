/*
 * Feeds randomly damaged structure definitions and random picture requests to the parser and
 * renderers, and checks bounds instead of exact output. The generators have fixed seeds, so a test
 * does not draw on outside randomness. Each test also counts the inputs that got through, since a
 * run in which everything was rejected would otherwise pass without having rendered anything.
 */
#include "filewindow/BitmapRenderer.h"
#include "filewindow/StructParser.h"
#include "filewindow/StructRenderer.h"
#include "filewindow/StructTemplates.h"

#include <gtest/gtest.h>

#include <random>

namespace kx {
namespace {

// Seeded mutations of the templates: parsing either succeeds or throws a
// located error, and whatever parses renders within its limits.
TEST(FuzzSmokeTest, MutatedDefinitionsParseAndRenderWithinBounds) {
    std::mt19937 random(2323);
    // The literal is split because a hex escape takes as many hex digits as follow, so the A, B
    // and D would be read as part of \x81. Characters are picked one byte at a time, so a
    // multi-byte UTF-8 sequence can be inserted in part.
    const std::string alphabet = "{}[];! /\n\r\t_aZ09\xC3\xA9\xCC\x81" "ABDWORDint";
    std::string all;
    for (const auto& text : structTemplateTexts()) all += text + "\n";
    Bytes bytes(300);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    ByteViewSource source(bytes);
    const StructRenderLimits limits{.maxLines = 2000, .maxSteps = 20000};
    int parsed = 0;
    for (int round = 0; round < 500; ++round) {
        std::string text = all;
        int edits = 1 + static_cast<int>(random() % 8);
        // The emptiness check matters because erasures may use up the text, and a remainder by a
        // size of zero is undefined.
        for (int e = 0; e < edits && !text.empty(); ++e) {
            std::size_t at = random() % text.size();
            switch (random() % 4) {
            case 0: text.erase(at, 1 + random() % 12); break;
            case 1: text.insert(at, 1, alphabet[random() % alphabet.size()]); break;
            case 2: text[at] = static_cast<char>(random()); break;
            default: text.insert(at, text.substr(random() % text.size(), 1 + random() % 40)); break;
            }
        }
        std::vector<StructDefinition> definitions;
        try {
            definitions = parseStructDefinitions(text, {"self"});
        } catch (const StructParseError& error) {
            // Other exception types are not caught here, so one would fail the test.
            EXPECT_GE(error.line(), 1);
            continue;
        }
        ++parsed;
        for (const auto& d : definitions) {
            std::vector<std::string> lines;
            // Offsets reach 319 while the source holds 300 bytes, so some renders start past the
            // end.
            auto offset = static_cast<std::int64_t>(random() % 320);
            auto end = renderStructFields(d.fields, definitions, source, offset, Endianness::big, TextEncodingMode::utf8, 0, lines, limits);
            EXPECT_GE(end, offset);
            EXPECT_LE(lines.size(), limits.maxLines + 1);
            // The result is not used; the call only has to return for definitions that mutation
            // may have changed.
            structByteSize(d.fields, definitions, {d.name});
        }
    }
    EXPECT_GT(parsed, 0);
}

TEST(FuzzSmokeTest, RandomPicturesAndRectangles) {
    std::mt19937 random(1080);
    Bytes bytes(997);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    ByteViewSource source(bytes);
    const auto formats = allCases<PixelFormat>();
    int drawn = 0;
    for (int round = 0; round < 3000; ++round) {
        // The cast comes before the subtraction because the generator's type is unsigned, and 0 −
        // 2 would wrap to a huge number. Sizes run from −2 to 67, so invalid ones are included.
        BitmapPicture picture{static_cast<std::int64_t>(random() % 70) - 2, static_cast<std::int64_t>(random() % 70) - 2,
                              formats[random() % formats.size()], random() % 2 ? BitmapPalette::spectrum : BitmapPalette::grayscale,
                              random() % 2 ? ColorChannelOrder::rgb : ColorChannelOrder::bgr, random() % 2 == 0};
        BitmapRect rect{static_cast<std::int64_t>(random() % 80) - 10, static_cast<std::int64_t>(random() % 80) - 10,
                        static_cast<std::int64_t>(random() % 80), static_cast<std::int64_t>(random() % 80)};
        auto start = static_cast<std::int64_t>(random() % 1010) - 5;
        auto image = renderBitmapImage(source, start, picture, rect);
        if (!image) continue;
        ++drawn;
        EXPECT_GE(image->width, 1);
        // The result may be narrower than the rectangle, which is clipped to the picture, but not
        // wider.
        EXPECT_LE(image->width, rect.width);
        EXPECT_EQ(image->pixels.size(), static_cast<std::size_t>(image->bytesPerRow() * image->height));
    }
    EXPECT_GT(drawn, 500);
}

} // namespace
} // namespace kx
