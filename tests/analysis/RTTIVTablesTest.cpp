// The RTTI vftable scan over a small PE32 image laid out by hand, and the
// name helpers of virtual-call resolution.
#include "analysis/RTTIVTables.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace kx;

namespace {

constexpr std::uint64_t imageBase = 0x400000;
constexpr std::uint32_t codeExecute = ExecutableSection::memExecute | 0x20;
constexpr std::uint32_t readOnlyData = 0x40000040;

// .text at RVA 0x1000 (file 0x200), a data section at RVA 0x2000 (file
// 0x400): the locator's pointer at 0x2010, a vftable at 0x2014 whose first
// entry is in .text, the locator at 0x2100 and the type descriptor at 0x2180.
struct Image {
    Bytes bytes = Bytes(0x800, 0);
    std::vector<ExecutableSection> sections{{".text", 0x1000, 0x200, 0x200, 0x200, codeExecute},
                                            {".rdata", 0x2000, 0x400, 0x400, 0x400, readOnlyData}};

    void put32(std::uint64_t rva, std::uint32_t value) {
        const std::uint64_t at = rva - 0x2000 + 0x400;
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    void putText(std::uint64_t rva, const std::string& text) {
        std::memcpy(bytes.data() + (rva - 0x2000 + 0x400), text.data(), text.size());
    }
    Image(const std::string& typeName = ".?AVShape@geo@@", std::uint32_t offsetField = 0) {
        put32(0x2010, imageBase + 0x2100);
        put32(0x2014, imageBase + 0x1000);
        put32(0x2100, 0);
        put32(0x2104, offsetField);
        put32(0x210C, imageBase + 0x2180);
        putText(0x2188, typeName);
    }
    std::map<std::uint64_t, std::string> scan() const {
        const ImageMemory memory(std::make_shared<const Bytes>(bytes), imageBase, sections, 0x200, {});
        return RTTIVTables::find(memory, sections, bytes.size(), false);
    }
};

TEST(RTTIVTables, LocatorInFrontOfACodeTableNamesTheVftable) {
    using Tables = std::map<std::uint64_t, std::string>;
    EXPECT_EQ(Image().scan(), (Tables{{imageBase + 0x2014, "geo::Shape::vftable"}}));
    EXPECT_EQ(Image(".?AUPoint@@", 8).scan(), (Tables{{imageBase + 0x2014, "Point::vftable (+8h)"}}));
    EXPECT_EQ(Image(".?AUPoint@@", 0x1C).scan(), (Tables{{imageBase + 0x2014, "Point::vftable (+1Ch)"}}));
    EXPECT_TRUE(Image(".?AHint@@").scan().empty()) << "not a class or struct";

    Image resources;
    resources.sections[1].name = ".rsrc";
    EXPECT_TRUE(resources.scan().empty());
    Image executableData;
    executableData.sections[1].characteristics |= ExecutableSection::memExecute;
    EXPECT_TRUE(executableData.scan().empty());
    Image dataTarget;
    dataTarget.put32(0x2014, imageBase + 0x2300);
    EXPECT_TRUE(dataTarget.scan().empty()) << "the first slot must point into code";
    Image wrongSignature;
    wrongSignature.put32(0x2100, 1);
    EXPECT_TRUE(wrongSignature.scan().empty()) << "signature 1 belongs to PE32+ images";

    // A name of the full 512 printable characters without a terminator is
    // still read; a control character rejects it.
    const std::string longName = ".?AV" + std::string(506, 'x') + "@@";
    const auto full = Image(longName).scan();
    ASSERT_EQ(full.size(), 1u);
    EXPECT_EQ(full.begin()->second, std::string(506, 'x') + "::vftable");
    EXPECT_TRUE(Image(".?AVSha\x01pe@@").scan().empty());
}

TEST(RTTIVTables, DecoratedNamesAndNameComponents) {
    const std::pair<const char*, const char*> simplified[] = {
        {".?AVWidget@@", "Widget"},
        {".?AVWidget@ui@app@@", "app::ui::Widget"},
        {".?AUPoint@@", "Point"},
        {".?AV?$vector@H@std@@", "?$vector@H@std@@"},
        {".?AV<lambda_1>@?A0x12@@", "<lambda_1>@?A0x12@@"},
    };
    for (const auto& [decorated, plain] : simplified)
        EXPECT_EQ(RTTIVTables::simplifyDecoratedClassName(decorated), plain) << decorated;

    const std::pair<const char*, const char*> components[] = {
        {"ns::Widget::draw", "draw"},
        {"std::map<a::b,c>::insert", "insert"},
        {"Widget::operator()(int)::inner", "inner"},
        {"a<b::c>", "a<b::c>"},
        {"plain", "plain"},
    };
    for (const auto& [name, last] : components) EXPECT_EQ(RTTIVTables::lastNameComponent(name), last) << name;
}

} // namespace
