#pragma once

// A small 32-bit PE program with its PDB, built at test time by clang and
// lld-link, with what llvm-objdump shows of its direct calls.
#include "../analysis/PEFixtures.h"

#include "analysis/AddressMapQueries.h"
#include "analysis/ExecutableAnalyzerFactory.h"
#include "debuginfo/PDBLocator.h"
#include "executables/ExecutableFormat.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <regex>
#include <sstream>

namespace kx::test {

// leaf is called from three sites of twice, self calls itself, constants
// loads known values, greeting is a string in writable data (the linker pads code with 0xCC,
// which would join a string at the start of read-only data to the code).
inline constexpr const char* codeViewProgram = R"(
int leaf(int x) { return x + 1; }
int twice(int x) { return leaf(x) + leaf(x + 2) + leaf(3); }
int self(int n) { return n ? self(n - 1) : 0; }
__attribute__((naked)) int constants(void) {
    __asm__("movl $0x12345678, %eax\n\tmovl $0xABCD, %ecx\n\txorl %edx, %edx\n\tret");
}
char greeting[] = "Hello kestrel strings";
int mainCRTStartup(void) { return twice(1) + self(2) + constants() + greeting[0]; }
)";

// The analyzer's queries kept alive with the analyzer they read.
class AnalyzerHeldQueries : public AddressMapQueries {
public:
    explicit AnalyzerHeldQueries(AnalyzerPtr analyzer)
        : AddressMapQueries(analyzer->addressMap(), X86AddressMode::protected32), analyzer_(std::move(analyzer)) {}

private:
    AnalyzerPtr analyzer_;
};

struct CodeViewImage {
    TemporaryFolder folder;
    std::shared_ptr<const Bytes> bytes;
    ExecutableInspection inspection;
    AnalyzerPtr analyzer; // with the PDB and a code flow
    std::map<std::uint64_t, Procedure> procedures;
    // Direct call targets by call-site address, from llvm-objdump.
    std::map<std::uint64_t, std::uint64_t> objdumpCalls;

    std::uint64_t procedure(const std::string& name) const {
        for (const auto& [address, p] : procedures)
            if (p.name == name) return address;
        ADD_FAILURE() << "no procedure " << name;
        return 0;
    }

    // Direct callees of the procedure at the address with their call counts.
    std::map<std::uint64_t, std::int64_t> objdumpCallees(std::uint64_t function) const {
        std::map<std::uint64_t, std::int64_t> callees;
        const std::uint64_t end = function + procedures.at(function).size;
        for (auto it = objdumpCalls.lower_bound(function); it != objdumpCalls.end() && it->first < end; ++it)
            ++callees[it->second];
        return callees;
    }

    std::unique_ptr<X86DecodedInstruction> instructionAt(std::uint64_t address) const {
        const auto offset = analyzer->fileOffset(address);
        EXPECT_TRUE(offset);
        const ByteView view(bytes->data() + *offset, bytes->size() - static_cast<std::size_t>(*offset));
        auto decoded = AddressMapQueries::decodeFirst(address, view, X86AddressMode::protected32);
        return std::unique_ptr<X86DecodedInstruction>(dynamic_cast<X86DecodedInstruction*>(decoded.release()));
    }
};

inline const CodeViewImage& codeViewImage() {
    static std::unique_ptr<CodeViewImage> image;
    if (image) return *image;
    image = std::make_unique<CodeViewImage>();
    CodeViewImage& img = *image;
    const auto& dir = img.folder.path();
    writeFileText(dir / "app.c", codeViewProgram);
    buildPE(dir, {"i686-pc-windows-msvc", "x86"}, {"app.c"}, "app.exe", "/entry:mainCRTStartup /subsystem:console");
    img.bytes = std::make_shared<const Bytes>(readFileBytes(dir / "app.exe"));
    img.inspection = *inspectExecutable(*img.bytes);
    const CodeViewInfo& cv = *img.inspection.codeView;
    auto outcome = PDBLocator::locate({(dir / "app.pdb").string()},
                                      std::vector<std::uint8_t>(cv.signature.begin(), cv.signature.end()), cv.age,
                                      img.inspection.sections, true);
    EXPECT_EQ(outcome.kind, PDBLocator::Outcome::Kind::found);
    auto symbols = std::make_shared<const DebugSymbols>(std::move(*outcome.symbols));
    img.procedures = pdbProcedures(dir / "app.pdb", *img.inspection.imageBase, img.inspection.sections);
    img.analyzer = makeExecutableAnalyzer(img.inspection)->withDebugSymbols(symbols)->withCodeFlow(img.bytes);

    static const std::regex call(R"(^\s*([0-9a-f]+):.*\tcall[lq]?\s+0x([0-9a-f]+))");
    std::istringstream in(runChecked("llvm-objdump-14 -d " + shellQuoted((dir / "app.exe").string())));
    std::smatch m;
    for (std::string row; std::getline(in, row);)
        if (std::regex_search(row, m, call))
            img.objdumpCalls[std::stoull(m[1].str(), nullptr, 16)] = std::stoull(m[2].str(), nullptr, 16);
    return img;
}

} // namespace kx::test
