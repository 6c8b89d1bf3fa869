/*
 * Checks how ImageMemory reads values, marks them constant or changeable, and describes addresses
 * as text. Most tests start from SmallImage, a hand-made layout whose few non-zero bytes sit at
 * known offsets, and ask for addresses relative to its base. The remaining cases move the image
 * base or a raw offset to the edge of its range, where address arithmetic could wrap, or call the
 * string preview directly on short buffers.
 */
#include "analysis/ImageMemory.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kx {
namespace {

constexpr std::uint64_t base = 0x400000;
constexpr std::uint32_t executable = ExecutableSection::memExecute;
constexpr std::uint32_t writable = ImageMemory::writableSection;

// A small image laid out by hand: headers, code, read-only data (virtual
// size beyond the raw data), writable data and thread-local data.
struct SmallImage {
    Bytes bytes = Bytes(0xA00, 0);
    // The fields are name, relative address, virtual size, raw offset, raw size and flags. An
    // address maps to the file by its distance into the section: 0x2010 is 0x10 into .rdata, so
    // its byte is at 0x410.
    std::vector<ExecutableSection> sections = {
        {".text", 0x1000, 0x200, 0x200, 0x200, executable},
        {".rdata", 0x2000, 0x400, 0x400, 0x200, 0},
        {".data", 0x3000, 0x200, 0x600, 0x200, writable},
        {".tls", 0x4000, 0x200, 0x800, 0x200, writable},
    };

    SmallImage() {
        bytes[0] = 'M';
        bytes[1] = 'Z';
        put(0x400 + 0x10, "\x78\x56\x34\x12");
        put(0x600 + 0x20, "\x01\x02\x03\x04");
        put(0x800, "\xAA\xBB");
    }
    // Copies without a bounds check, so the text must fit in bytes. A plain literal converts to a
    // string_view that ends at its first zero byte; text with a zero in it needs an explicit
    // length.
    void put(std::size_t offset, std::string_view text) { std::memcpy(bytes.data() + offset, text.data(), text.size()); }
    ImageMemory memory(std::uint64_t imageBase = base) const {
        return ImageMemory(std::make_shared<Bytes>(bytes), imageBase, sections, 0x200,
                           {{imageBase + 0x2008, "KERNEL32.dll!ExitProcess"}});
    }
};

TEST(ImageMemoryTest, ReadsHeadersAndSectionsWithTheirConstancy) {
    const ImageMemory m = SmallImage().memory();
    using V = ImageMemory::Value;
    struct Case {
        const char* what;
        std::uint64_t address;
        int size;
        std::optional<V> expected;
    };
    // The flag in the expected value is true where the data cannot change at run time. Bytes past
    // the raw data but inside the virtual size read as zero: 0x21FE takes two bytes from the file
    // and two from beyond it. Thread-local data and import slots give nothing even though the file
    // has bytes there.
    const Case cases[] = {
        {"the signature", base, 2, V{0x5A4D, true}},
        {"read-only data", base + 0x2010, 4, V{0x12345678, true}},
        {"writable data", base + 0x3020, 4, V{0x04030201, false}},
        {"beyond raw data, inside the virtual size", base + 0x2300, 8, V{0, true}},
        {"straddling the raw end", base + 0x21FE, 4, V{0, true}},
        {"three bytes", base + 0x2010, 3, std::nullopt},
        {"past the covered end", base + 0x31FC, 8, std::nullopt},
        {"thread-local data", base + 0x4000, 2, std::nullopt},
        {"an import slot", base + 0x2008, 8, std::nullopt},
        {"below the image", base - 1, 1, std::nullopt},
        {"between sections", base + 0x5000, 1, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(m.read(c.address, c.size), c.expected) << c.what;
}

TEST(ImageMemoryTest, AddressesNearTheTopNeverWrapIntoTheFile) {
    // The last section of the RVA space under an image base that puts its end
    // at 2^64: an address near the top plus the size wraps to a small end
    // that the header test would accept.
    SmallImage image;
    // The image base is 0xFFFFFFFF00000000, so this section covers the last 0x100 addresses. It
    // shares raw offset 0x600 with .data.
    image.sections.push_back({".top", 0xFFFFFF00, 0x100, 0x600, 0x100, 0});
    const ImageMemory m = image.memory(~std::uint64_t(0) - 0xFFFFFFFF);
    for (int size : {2, 4, 8}) EXPECT_FALSE(m.read(~std::uint64_t(0), size)) << size;
    for (int size : {4, 8}) EXPECT_FALSE(m.read(~std::uint64_t(0) - 2, size)) << size;
    // Two bytes at 2^64 - 2 end exactly at the top and are still valid, while the reads above run
    // one or more bytes past it.
    EXPECT_EQ(m.read(~std::uint64_t(0) - 1, 2), (ImageMemory::Value{0, true}));
    EXPECT_EQ(m.read(~std::uint64_t(0) - 0xFF + 0x20, 4), (ImageMemory::Value{0x04030201, true}));
    // A raw offset that passes 2^32 when the position is added gives the name, not a preview.
    image.sections = {{".wrap", 0x1000, 0x100, 0xFFFFFFFB, 0x100, 0}};
    const ImageMemory wrapped = image.memory(0);
    EXPECT_EQ(wrapped.describe(0x1010), ".wrap+10h");
    EXPECT_EQ(wrapped.read(0x1010, 8), (ImageMemory::Value{0, true}));
}

TEST(ImageMemoryTest, DescribesImportsStringsAndSectionPositions) {
    SmallImage image;
    // The explicit lengths keep the terminating zero. Four characters are enough for a preview and
    // three are not, so 0x2050 falls back to its section position.
    image.put(0x400 + 0x40, std::string_view("ABCD\0", 5));
    image.put(0x400 + 0x50, std::string_view("ABC\0", 4));
    const ImageMemory m = image.memory();
    EXPECT_EQ(m.describe(base + 0x2008), "KERNEL32.dll!ExitProcess");
    // Addresses in code and in thread-local data get no description, although both lie in a
    // section.
    EXPECT_EQ(m.describe(base + 0x1000), std::nullopt);
    EXPECT_EQ(m.describe(base + 0x4000), std::nullopt);
    EXPECT_EQ(m.describe(base + 0x2040), "\"ABCD\"");
    EXPECT_EQ(m.describe(base + 0x2050), ".rdata+50h");
    // At the very start of a section the name stands alone; further in, the distance follows in
    // hex.
    EXPECT_EQ(m.describe(base + 0x3000), ".data");
    EXPECT_EQ(m.describe(base + 0x301A), ".data+1Ah");
    EXPECT_EQ(m.describe(base + 0x2300), ".rdata+300h");
    EXPECT_EQ(m.describe(base - 4), std::nullopt);
}

TEST(ImageMemoryTest, StringPreviewsOfBytesAndUtf16) {
    struct Case {
        const char* what;
        std::string bytes;
        std::optional<std::string> expected;
    };
    const std::string sixty(60, 'x');
    const std::string fortyEight(48, 'y');
    // Text ends at a zero or at the end of the buffer, and any other unprintable byte such as 0x80
    // rejects it. Tabs, line breaks, quotes and backslashes are escaped. The 48-character limit
    // adds an ellipsis only when something was cut, so exactly 48 characters stay whole. The
    // minimum of four counts characters, not bytes, for UTF-16 too.
    const Case cases[] = {
        {"three characters", std::string("ABC\0", 4), std::nullopt},
        {"four characters", std::string("ABCD\0", 5), "\"ABCD\""},
        {"no terminator", std::string("ABCD\x80", 5), std::nullopt},
        {"running to the end", "ABCD", "\"ABCD\""},
        {"cut at 48", sixty, "\"" + sixty.substr(0, 48) + "\xE2\x80\xA6\""},
        {"exactly 48", fortyEight + std::string(1, '\0'), "\"" + fortyEight + "\""},
        {"escapes", std::string("a\tb\"c\\\r\n\0", 10), "\"a\\tb\\\"c\\\\r\\n\""},
        {"UTF-16", std::string("H\0i\0!\0!\0\0\0", 10), "L\"Hi!!\""},
        {"UTF-16 too short", std::string("H\0i\0!\0\0\0", 8), std::nullopt},
        {"UTF-16 with a tab", std::string("a\0\t\0b\0c\0", 8), "L\"a\\tbc\""},
    };
    for (const Case& c : cases) {
        const Bytes b(c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(ImageMemory::stringPreview(b, 0, b.size()), c.expected) << c.what;
    }
    const Bytes b = {'A', 'B', 'C', 'D', 'E'};
    // A length reaching past the buffer is cut to it, and a start at the very end gives nothing.
    EXPECT_EQ(ImageMemory::stringPreview(b, 1, 100), "\"BCDE\"");
    EXPECT_EQ(ImageMemory::stringPreview(b, 5, 4), std::nullopt);
}

} // namespace
} // namespace kx
