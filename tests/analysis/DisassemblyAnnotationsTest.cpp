// String previews and thunk targets of a disassembly listing, over images
// built by clang and lld-link and over hand-made bytes.
#include "ImageHosts.h"
#include "TestSupport.h"

#include "analysis/AddressMapQueries.h"
#include "analysis/DisassemblyAnnotations.h"
#include "isa/x86/X86InstructionDecoder.h"
#include "isa/x86/X86Listing.h"

#include <gtest/gtest.h>

#include <set>

namespace kx {
namespace {
namespace disassembly_annotations {
using kx::test::PEHost;

// The stubs are naked, so the compiler adds no prologue and each jump is the first instruction at
// its symbol. JMP adds the label prefix because 32-bit Windows C symbols start with an underscore.
// The empty assembly in sink uses its pointer, which forces every string address into the code.
// onlyConditional is a plain jump to real, but the only code that refers to it is the jz in
// branches.
constexpr const char* programSource = R"(#define N __attribute__((noinline))
#define STR2(x) #x
#define STR(x) STR2(x)
#define JMP(name) __asm__("jmp " STR(__USER_LABEL_PREFIX__) #name)
#define STUB(name) __attribute__((naked)) int name(int x)
N void sink(const void* s) { __asm__ volatile("" :: "r"(s)); }
N int real(int x) { return x * 3 + 1; }
STUB(stub2) { JMP(real); }
STUB(stub1) { JMP(stub2); }
STUB(c1) { JMP(real); }
STUB(c2) { JMP(c1); }
STUB(c3) { JMP(c2); }
STUB(c4) { JMP(c3); }
STUB(c5) { JMP(c4); }
STUB(self) { __asm__("1: jmp 1b"); }
#ifdef __x86_64__
STUB(indirect) { __asm__("jmp *%rcx"); }
#else
STUB(indirect) { __asm__("jmp *%ecx"); }
#endif
STUB(onlyConditional) { JMP(real); }
STUB(branches) { __asm__("test %ecx, %ecx\n jz " STR(__USER_LABEL_PREFIX__) "onlyConditional\n ret"); }
/* keeps every stub in the image */
int (*volatile table[])(int) = {stub1, c5, self, indirect, branches, onlyConditional, stub2, c1, c2, c3, c4};
int mainCRTStartup(void) {
    sink("Hello, world");
    sink("abc");
    sink(L"Wide text");
    sink("0123456789012345678901234567890123456789012345678901234567890123456789");
    return stub1(1) + stub1(2) + c5(3) + self(4) + indirect(5) + branches(6);
}
)";

// The triple selects the compiler target, while machine serves the linker and also names the test
// instance.
struct Target {
    const char* triple;
    const char* machine;
    // GoogleTest finds this by argument-dependent lookup and prints the machine name instead of
    // the raw bytes of the struct.
    friend void PrintTo(const Target& target, std::ostream* out) { *out << target.machine; }
};

class DisassemblyAnnotationsFixture : public testing::TestWithParam<Target> {};

TEST_P(DisassemblyAnnotationsFixture, PreviewsAndThunkChains) {
    const Target target = GetParam();
    const test::TemporaryFolder folder;
    const std::string d = folder.path().string();
    test::writeFileText(folder.path() / "app.c", programSource);
    test::runChecked(std::string("clang-14 --target=") + target.triple + " -O2 -c " + d + "/app.c -o " + d + "/app.obj");
    // No runtime library is linked, so the program's own mainCRTStartup is the entry point. The
    // map file is needed later to find the stubs by name.
    test::runChecked(std::string("lld-link-14 /machine:") + target.machine +
                     " /entry:mainCRTStartup /subsystem:console /nodefaultlib /map:" + d + "/app.map /out:" + d +
                     "/app.exe " + d + "/app.obj");
    const Bytes bytes = test::readFileBytes(folder.path() / "app.exe");
    const PEHost host(bytes);
    const AddressMapQueries queries(host.map, host.mode());

    // The linker's map gives each function's address.
    std::map<std::string, std::uint64_t> symbols;
    {
        const Bytes mapBytes = test::readFileBytes(folder.path() / "app.map");
        std::istringstream in(std::string(mapBytes.begin(), mapBytes.end()));
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            // " 0001:00000030       stub1      0000000140001030     app.obj"
            std::string where, symbol, address;
            // Keeps only lines whose first field has the form section:offset. Titles and blank
            // lines fail one of the two conditions.
            if (!(fields >> where >> symbol >> address) || where.find(':') == std::string::npos) continue;
            // Removes the underscore of 32-bit symbols, so the same lookup names work for both
            // targets.
            if (symbol.starts_with("_")) symbol.erase(0, 1);
            try {
                // A third field that is not hexadecimal makes stoull throw, and the line is
                // skipped. The right side of the assignment is evaluated first, so a failed parse
                // leaves no entry with address 0.
                symbols[symbol] = std::stoull(address, nullptr, 16);
            } catch (const std::exception&) {
            }
        }
    }
    // Stops here if the map was not understood. Otherwise the lookups with at() further down would
    // throw instead of giving a clear failure.
    ASSERT_TRUE(symbols.contains("stub1") && symbols.contains("c5") && symbols.contains("real"));

    // The whole code section, decoded linearly.
    const ExecutableSection& text = host.inspection.sections.front();
    ASSERT_EQ(text.name, ".text");
    // The listing starts at image base plus rva, so instruction addresses are absolute like those
    // in the map and can be compared directly.
    const X86Listing listing(ByteView(bytes).subspan(text.rawOffset, text.virtualSize), host.pe.imageBase() + text.rva,
                             host.mode(), std::nullopt);
    std::vector<X86DecodedInstruction> decoded;
    // The vector must be complete before the next loop takes pointers into it: a later push_back
    // could reallocate and leave them dangling.
    for (std::size_t i = 0; i < listing.size(); ++i) decoded.push_back(listing[i]);
    std::vector<const DecodedInstruction*> instructions;
    std::map<std::uint64_t, const DecodedInstruction*> byAddress;
    for (const auto& instruction : decoded) {
        instructions.push_back(&instruction);
        byAddress[instruction.address()] = &instruction;
    }
    // Follows the reader contract: an offset outside the file gives no bytes, and a request that
    // crosses the end is shortened. The check on count proves that previews never ask for more
    // than their limit.
    const ImageBytesReader read = [&](std::int64_t offset, std::int64_t count) {
        EXPECT_LE(count, stringPreviewReadLimit);
        if (offset < 0 || std::uint64_t(offset) >= bytes.size()) return Bytes();
        const auto end = std::min<std::uint64_t>(bytes.size(), std::uint64_t(offset + count));
        return Bytes(bytes.begin() + offset, bytes.begin() + static_cast<std::ptrdiff_t>(end));
    };

    const auto comments = disassemblyStringComments(instructions, read, queries);
    // A multiset ignores the addresses, which depend on the target, but still counts a preview
    // that appears twice.
    std::multiset<std::string> previews;
    for (const auto& [address, preview] : comments) {
        previews.insert(preview);
        // Previews belong to instructions that load an address, not to jumps or calls.
        EXPECT_EQ(byAddress.at(address)->branchKind(), BranchKind::none);
    }
    // "abc" is missing because three characters are too few. The wide string is shown without its
    // L prefix, and the 70 digits are cut to 48 followed by an ellipsis.
    const std::multiset<std::string> expectedPreviews = {
        "\"Hello, world\"", "\"Wide text\"", "\"012345678901234567890123456789012345678901234567\xE2\x80\xA6\""};
    EXPECT_EQ(previews, expectedPreviews);

    const auto thunks = disassemblyThunkTargets(instructions, read, queries);
    const auto at = [&](const char* name) { return symbols.at(name); };
    // Two jumps are followed here: stub1 to stub2, then stub2 to real.
    EXPECT_EQ(thunks.at(at("stub1")), at("real"));
    // Five jumps: the walk stops at the fourth jump's target.
    EXPECT_EQ(thunks.at(at("c5")), at("c1"));
    // Exactly four jumps, c4 to c3 to c2 to c1 to real, so the limit still lets the walk reach the
    // end.
    EXPECT_EQ(thunks.at(at("c4")), at("real"));
    // self loops, indirect has no fixed target, and branches and real do not start with a jump.
    // onlyConditional does, but it is reached only by a conditional jump and so gets no entry.
    for (const char* none : {"self", "indirect", "onlyConditional", "branches", "real"})
        EXPECT_FALSE(thunks.contains(at(none))) << none;
}

// Test names may hold only letters, digits and underscores, so the suffix is the machine and not
// the triple with its hyphens.
INSTANTIATE_TEST_SUITE_P(Targets, DisassemblyAnnotationsFixture,
                         testing::Values(Target{"x86_64-pc-windows-msvc", "x64"}, Target{"i686-pc-windows-msvc", "x86"}),
                         [](const auto& info) { return std::string(info.param.machine); });

// A flat image: file offset = address - 0x1000; code in [0x1000, 0x1010),
// data in [0x1010, 0x1040) as two regions split at 0x1020.
class FlatImage : public AnalyzerQueries {
public:
    // All zero at first, so a word copied in is followed by its terminator.
    Bytes bytes = Bytes(0x40, 0);
    std::map<std::uint64_t, std::uint64_t> dataTargets;

    bool isMapped(std::uint64_t a) const override { return a >= 0x1000 && a < 0x1040; }
    bool isExecutableAddress(std::uint64_t a) const override { return a >= 0x1000 && a < 0x1010; }
    // Address 0x1030 gives offset 0x30. An address outside the image has no offset, which is
    // different from offset 0.
    std::optional<std::int64_t> fileOffset(std::uint64_t a) const override {
        if (!isMapped(a)) return std::nullopt;
        return std::int64_t(a - 0x1000);
    }
    std::optional<std::uint64_t> virtualAddress(std::int64_t o) const override {
        if (o < 0 || o >= 0x40) return std::nullopt;
        return std::uint64_t(o) + 0x1000;
    }
    // The end is exclusive. Offset 0x1E belongs to the region that ends at 0x20, so a string there
    // has two bytes left.
    std::optional<std::int64_t> regionEnd(std::int64_t o) const override {
        if (o < 0 || o >= 0x40) return std::nullopt;
        return o < 0x10 ? 0x10 : o < 0x20 ? 0x20 : 0x40;
    }
    std::unique_ptr<DecodedInstruction> firstInstruction(std::uint64_t a, ByteView b) const override {
        return AddressMapQueries::decodeFirst(a, b, X86AddressMode::protected32);
    }
    // The lambda keeps a pointer to this image, so the image must outlive the reader.
    ImageBytesReader reader() const {
        return [this](std::int64_t offset, std::int64_t) { // hands out more than asked: the caller must cut
            return Bytes(bytes.begin() + offset, bytes.end());
        };
    }
};

TEST(DisassemblyAnnotations, CandidatesStopAtTheirRegion) {
    FlatImage image;
    const std::string word = "Tail";
    std::copy(word.begin(), word.end(), image.bytes.begin() + 0x1E); // "Ta" | "il": split by the region end
    std::copy(word.begin(), word.end(), image.bytes.begin() + 0x30);
    std::copy(word.begin(), word.end(), image.bytes.begin() + 0x08); // in code
    // The address is passed in because relative operands depend on it. value() throws if the bytes
    // do not decode, so a typing error in the hex fails the test.
    const auto decode = [](std::string_view hex, std::uint64_t address) {
        return X86InstructionDecoder(test::hexBytes(hex), 0, address, X86AddressMode::protected32).decode().value();
    };
    // Operands are little-endian: 68 1E 10 00 00 pushes 0x101E. The lea sits at 0x2000, outside
    // the image, because only the address it refers to has to be mapped.
    const X86DecodedInstruction instructions[] = {
        decode("68 1E 10 00 00", 0x1000), // push 0x101e: two bytes left in its region
        decode("68 08 10 00 00", 0x1005), // push 0x1008: code
        decode("B8 30 10 00 00", 0x100A), // mov eax, 0x1030
        decode("E8 21 00 00 00", 0x100F), // call: never previewed
        decode("8D 05 30 10 00 00", 0x2000), // lea eax, [0x1030]
    };
    std::vector<const DecodedInstruction*> list;
    for (const auto& instruction : instructions) list.push_back(&instruction);
    const auto comments = disassemblyStringComments(list, image.reader(), image);
    // Only the two references to 0x1030 remain. "Ta" is too short once the region end cuts it, and
    // the copy at 0x1008 lies in code.
    EXPECT_EQ(comments, (std::map<std::uint64_t, std::string>{{0x100A, "\"Tail\""}, {0x2000, "\"Tail\""}}));
}

TEST(DisassemblyAnnotations, StringLiteralPreview) {
    struct Case {
        std::string bytes;
        std::optional<std::string> preview;
    };
    const std::string sixty(60, 'x');
    // Explicit lengths keep the embedded zeros, which a plain literal would cut off. "abc" fails
    // and "abcd" passes, so the minimum is four characters, also for wide text. Exactly 48
    // characters get no ellipsis, while 60 are cut to 48 and get one. Tab, quote and line breaks
    // are escaped, but a backslash stays single.
    const Case cases[] = {
        {std::string("hello\0", 6), "\"hello\""},
        {std::string("abc\0", 4), std::nullopt},
        {"abcd", "\"abcd\""}, // the end of the bytes ends the text
        {std::string(48, 'y') + std::string(1, '\0'), "\"" + std::string(48, 'y') + "\""},
        {sixty, "\"" + std::string(48, 'x') + "\xE2\x80\xA6\""},
        {"abcdef\xFF", std::nullopt},
        {"abcdef\x01", std::nullopt},
        {std::string("T\0e\0s\0t\0\0\0", 10), "\"Test\""},
        {std::string("T\0e\0s\0t\0", 8), "\"Test\""},
        {std::string("T\0e\0s\0t\0\x01\0", 10), std::nullopt},
        {std::string("a\tb\"c\\d\0", 8), "\"a\\tb\\\"c\\d\""},
        {std::string("line\r\n\0", 7), "\"line\\r\\n\""},
        {"ab", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        // Built from data and size, so the view runs past embedded zeros. It borrows the bytes of
        // the case, which outlives it.
        const ByteView view(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size());
        EXPECT_EQ(stringLiteralPreview(view, stringPreviewMinimum, stringPreviewMaximum), c.preview) << c.bytes;
    }
}

} // namespace disassembly_annotations
} // namespace
} // namespace kx
