// PE images linked by lld-link, compared with what llvm-readobj reports.
#include "ExeTestSupport.h"
#include "TestSupport.h"

#include "executables/ExecutableFormat.h"
#include "executables/ExecutableText.h"
#include "executables/PEAddressMap.h"
#include "foundation/ByteReaders.h"
#include "foundation/Localizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

using namespace kxtest;

namespace {

// These functions carry no export marks, so what a DLL exports is decided by the .def file it is
// linked with. manyExportsDll compiles the same source with a different .def.
const char* librarySource = R"(
int add(int a, int b) { return a + b; }
int mul(int a, int b) { return a * b; }
)";

// mul2 is exported without a name, so it is imported by ordinal.
const char* libraryDef = R"(LIBRARY mylib.dll
EXPORTS
  add
  mul @5
  twice=add
  fwd = other.func
  mul2=mul @9 NONAME
)";

// The dllimport marks make the calls go through the import address table. The program brings its
// own mainCRTStartup, which the link names as the entry point, so no C runtime is needed.
const char* appSource = R"(
__declspec(dllimport) int add(int, int);
__declspec(dllimport) int mul(int, int);
__declspec(dllimport) int mul2(int, int);
int mainCRTStartup(void) { return add(1, 2) + mul(3, 4) + mul2(5, 6); }
)";

// The triple goes to clang. The machine string is the /machine value for the linker, the name of
// the fixture folder, and what compareWithReadobj tests to tell x86, x64 and ARM64 apart.
struct Target {
    const char* triple;
    const char* machine;
};

// The order matters: tests below pick targets[0] for an x64 image and targets[1] for a 32-bit x86
// one by index.
constexpr Target targets[] = {
    {"x86_64-pc-windows-msvc", "x64"},
    {"i686-pc-windows-msvc", "x86"},
    {"aarch64-pc-windows-msvc", "arm64"},
};

// Builds mylib.dll and app.exe for one target once per test run.
std::filesystem::path buildFixtures(const Target& target) {
    const auto dir = temporaryFolder() / target.machine;
    // app.exe is the last file to be linked, so finding it means that mylib.dll is there too.
    // Edits to the sources above have no effect on a folder that already holds app.exe.
    if (std::filesystem::exists(dir / "app.exe")) return dir;
    std::filesystem::create_directories(dir);
    kx::test::writeFileText(dir / "lib.c", librarySource);
    kx::test::writeFileText(dir / "lib.def", libraryDef);
    kx::test::writeFileText(dir / "app.c", appSource);
    const std::string d = dir.string();
    const std::string cc = std::string("clang-14 --target=") + target.triple + " -O1 -c ";
    kx::test::runChecked(cc + d + "/lib.c -o " + d + "/lib.obj");
    kx::test::runChecked(cc + d + "/app.c -o " + d + "/app.obj");
    // /debug makes the linker write the CodeView record that compareWithReadobj demands in both
    // images.
    const std::string link = std::string("lld-link-14 /machine:") + target.machine + " /debug ";
    // The DLL has to be linked first because this step also writes mylib.lib, the import library
    // the app links against. /noentry is needed as the library source defines no DllMain.
    kx::test::runChecked(link + "/dll /noentry /def:" + d + "/lib.def /out:" + d + "/mylib.dll /implib:" + d + "/mylib.lib " + d +
               "/lib.obj");
    kx::test::runChecked(link + "/entry:mainCRTStartup /subsystem:console /out:" + d + "/app.exe " + d + "/app.obj " + d +
               "/mylib.lib");
    return dir;
}

// One block of llvm-readobj's text output with its key-value lines; nested
// blocks are folded into the enclosing record.
struct Record {
    std::string kind;
    // The first value of a key wins, since parseReadobj fills this with emplace. A nested block
    // that repeats a key of its record therefore can't overwrite the outer value.
    std::map<std::string, std::string> values;
    // Symbol lines repeat within one import block, so they are kept in a list, in order, instead
    // of in the map.
    std::vector<std::string> symbols;
};

// Strips spaces but not tabs. For "  a b " the first and last other characters are at 2 and 4, so
// substr(2, 3) gives "a b"; a string of spaces gives an empty one.
std::string trimSpaces(const std::string& s) {
    const auto b = s.find_first_not_of(' ');
    const auto e = s.find_last_not_of(' ');
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

std::vector<Record> parseReadobj(const std::string& text) {
    static const std::vector<std::string> kinds = {"ImageFileHeader", "ImageOptionalHeader", "Section", "Import",
                                                   "Export", "DebugEntry", "RuntimeFunction", "DOSHeader"};
    std::vector<Record> records;
    std::stringstream in(text);
    std::string line;
    // depth counts the open braces and brackets. recordDepth is the depth at which the current
    // record was opened, or -1 outside a record. With "Sections [" at depth 1, "Section {" opens a
    // record at 2, and a flag list inside it goes to 3 and back without ending the record.
    int depth = 0;
    int recordDepth = -1;
    while (std::getline(in, line)) {
        line = trimSpaces(line);
        if (line.empty()) continue;
        // A flag list such as "Characteristics [ (0x22)" opens a block although its line ends in a
        // parenthesis, so it needs a test of its own. If it were missed, the closing "]" would
        // throw the depth count off.
        const auto bracket = line.find(" [ (");
        if (line.back() == '{' || line.back() == '[' || bracket != std::string::npos) {
            const std::string name = trimSpaces(line.substr(0, line.find_first_of(" {[")));
            ++depth;
            // A block starts a record only when no record is open, so a listed kind nested in
            // another record is folded into it.
            if (recordDepth < 0 && std::find(kinds.begin(), kinds.end(), name) != kinds.end()) {
                records.push_back({name, {}, {}});
                recordDepth = depth;
            }
            // "Characteristics [ (0x22)" keeps its value.
            if (recordDepth > 0 && bracket != std::string::npos)
                records.back().values.emplace(name, trimSpaces(line.substr(bracket + 2)));
            continue;
        }
        if (line == "}" || line == "]") {
            // The comparison must come before the decrement, because recordDepth was stored after
            // the increment for the opening line.
            if (depth == recordDepth) recordDepth = -1;
            --depth;
            continue;
        }
        if (recordDepth < 0) continue;
        const auto colon = line.find(':');
        // Lines without a colon, such as the flag names inside a Characteristics list, are
        // dropped.
        if (colon == std::string::npos) continue;
        const std::string key = trimSpaces(line.substr(0, colon));
        // A key with nothing after the colon, as for an export without a name, gets an empty
        // string. The export check below relies on this when it picks "Ordinal n".
        const std::string value = colon + 1 < line.size() ? trimSpaces(line.substr(colon + 1)) : std::string();
        // The text is kept untrimmed after the colon and one space. An import by ordinal has an
        // empty name, so "Symbol:  (9)" gives " (9)", and the leading space lets the import check
        // find " (" at position 0 and see that the name is empty.
        if (key == "Symbol")
            records.back().symbols.push_back(line.substr(colon + 2));
        else
            records.back().values.emplace(key, value);
    }
    return records;
}

// The hexadecimal number in the last parentheses: "IMAGE_FILE_MACHINE_AMD64 (0x8664)" -> 0x8664.
std::uint64_t parenthesizedHex(const std::string& s) {
    // Searching from the end skips parentheses that belong to the name itself. Text without "(0x"
    // gives all ones instead of an exception.
    const auto open = s.rfind("(0x");
    if (open == std::string::npos) return ~0ull;
    return std::stoull(s.substr(open + 3), nullptr, 16);
}

std::uint64_t readobjNumber(const std::string& s) {
    // Flag values are stored as "(0x22)", where the conversion stops at the closing parenthesis.
    // Anything else goes through base 0, which takes both "0x1000" and "4096"; text that is not a
    // number throws.
    if (s.rfind("(0x", 0) == 0) return std::stoull(s.substr(3), nullptr, 16);
    return std::stoull(s, nullptr, 0);
}


// Keeps the order of the output. The pointers lead into the given vector, so it must outlive the
// result and must not grow meanwhile.
std::vector<const Record*> recordsOf(const std::vector<Record>& records, const std::string& kind) {
    std::vector<const Record*> out;
    for (const auto& r : records)
        if (r.kind == kind) out.push_back(&r);
    return out;
}

// A failed ASSERT leaves this helper but not the calling test, so the remaining images are still
// compared. GoogleTest allows ASSERT here because the function returns void.
void compareWithReadobj(const std::filesystem::path& file, const Target& target) {
    SCOPED_TRACE(file.string());
    const auto bytes = kx::test::readFileBytes(file);
    const auto inspection = kx::inspectExecutable(bytes);
    ASSERT_TRUE(inspection.has_value());
    ASSERT_TRUE(inspection->executable && std::holds_alternative<kx::PEExecutable>(*inspection->executable));
    const auto& pe = std::get<kx::PEExecutable>(*inspection->executable);
    const auto records = parseReadobj(kx::test::runChecked(
        "llvm-readobj-14 --file-headers --sections --coff-imports --coff-exports --coff-debug-directory --unwind " +
        file.string()));

    // The vector of pointers is a temporary, but the record itself lives in records, so the
    // reference stays valid. at(0) throws if readobj printed no such block.
    const auto& header = *recordsOf(records, "ImageFileHeader").at(0);
    const auto& coff = inspection->groups;
    EXPECT_EQ(fieldNumber(findField(coff, "COFF/Machine")), parenthesizedHex(header.values.at("Machine")));
    EXPECT_EQ(fieldNumber(findField(coff, "COFF/NumberOfSections")), readobjNumber(header.values.at("SectionCount")));
    EXPECT_EQ(fieldNumber(findField(coff, "COFF/TimeDateStamp")), parenthesizedHex(header.values.at("TimeDateStamp")));
    EXPECT_EQ(fieldNumber(findField(coff, "COFF/SizeOfOptionalHeader")),
              readobjNumber(header.values.at("OptionalHeaderSize")));
    EXPECT_EQ(fieldNumber(findField(coff, "COFF/Characteristics")),
              parenthesizedHex(header.values.at("Characteristics")));

    const bool is64 = std::string(target.machine) != "x86";
    EXPECT_EQ(pe.is64(), is64);
    EXPECT_EQ(inspection->format, is64 ? (std::string(target.machine) == "x64" ? "PE32+ (64 Bit, x64)"
                                                                                : "PE32+ (64 Bit, ARM64)")
                                       : "PE32 (32 Bit, x86)");
    const std::string pe32Group = is64 ? "PE (64 Bit)/" : "PE/";
    const auto& optional = *recordsOf(records, "ImageOptionalHeader").at(0);
    for (const char* name : {"ImageBase", "SizeOfHeaders", "AddressOfEntryPoint", "SizeOfImage", "BaseOfCode"})
        EXPECT_EQ(fieldNumber(findField(coff, pe32Group + name)), readobjNumber(optional.values.at(name))) << name;
    EXPECT_EQ(fieldNumber(findField(coff, pe32Group + "Subsystem")), parenthesizedHex(optional.values.at("Subsystem")));
    EXPECT_EQ(inspection->imageBase, readobjNumber(optional.values.at("ImageBase")));

    const auto sections = recordsOf(records, "Section");
    ASSERT_EQ(inspection->sections.size(), sections.size());
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const auto& s = inspection->sections[i];
        const auto& expected = sections[i]->values;
        // readobj prints the name followed by its raw bytes in parentheses, so the text is cut at
        // the first space.
        EXPECT_EQ(s.name, expected.at("Name").substr(0, expected.at("Name").find(' ')));
        EXPECT_EQ(s.virtualSize, readobjNumber(expected.at("VirtualSize")));
        EXPECT_EQ(s.rva, readobjNumber(expected.at("VirtualAddress")));
        EXPECT_EQ(s.rawSize, readobjNumber(expected.at("RawDataSize")));
        EXPECT_EQ(s.rawOffset, readobjNumber(expected.at("PointerToRawData")));
        EXPECT_EQ(s.characteristics, parenthesizedHex(expected.at("Characteristics")));
        // The field tree counts sections from 1, so sections[0] named .text is looked up as
        // "PE-Image/1: .text".
        EXPECT_NE(findField(coff, "PE-Image/" + std::to_string(i + 1) + ": " + s.name), nullptr);
    }

    // Imports: every symbol in order, by name with its hint or by ordinal.
    const auto imports = recordsOf(records, "Import");
    const auto* importGroup = findField(coff, "PE-Imports");
    // The group is required even for mylib.dll, which imports nothing; its list of children must
    // then be empty.
    ASSERT_NE(importGroup, nullptr);
    {
        ASSERT_EQ(importGroup->children.size(), imports.size());
        for (std::size_t i = 0; i < imports.size(); ++i) {
            const auto& entry = importGroup->children[i];
            EXPECT_EQ(entry.name, imports[i]->values.at("Name"));
            std::vector<std::string> thunkNames;
            // The first five children are the fields of the import descriptor; the imported
            // symbols follow from index 5.
            for (std::size_t k = 5; k < entry.children.size(); ++k) thunkNames.push_back(entry.children[k].name);
            std::vector<std::string> expected;
            for (const auto& symbol : imports[i]->symbols) {
                // For "add (0)" the split is at 3, which gives the name "add" and the hint "0", so
                // "add (Hint 0)" is expected. For " (9)" it is at 0, the name is empty and the
                // number is the ordinal, so "Ordinal 9" is expected.
                const auto open = symbol.rfind(" (");
                const std::string name = symbol.substr(0, open);
                const std::string hint = symbol.substr(open + 2, symbol.size() - open - 3);
                expected.push_back(name.empty() ? "Ordinal " + hint : name + " (Hint " + hint + ")");
            }
            EXPECT_EQ(thunkNames, expected);
            // Each slot of the import address table maps to dll:name.
            const std::uint64_t iat = readobjNumber(imports[i]->values.at("ImportAddressTableRVA"));
            // A slot is as wide as a pointer of the image: the third symbol (k = 2) lies 16 bytes
            // into the table in a 64-bit image and 8 bytes in a 32-bit one. The map is keyed by
            // full address, hence the image base in the sum.
            const std::uint64_t slot = is64 ? 8 : 4;
            for (std::size_t k = 0; k < expected.size(); ++k) {
                const auto it = inspection->importsByAddress.find(*inspection->imageBase + iat + k * slot);
                ASSERT_NE(it, inspection->importsByAddress.end());
                EXPECT_EQ(it->second.substr(0, it->second.find(':')), imports[i]->values.at("Name"));
            }
        }
    }

    // Exports: every ordinal with a function, by name or "Ordinal n".
    const auto exports = recordsOf(records, "Export");
    if (!exports.empty()) {
        const auto* exportGroup = findField(coff, "PE-Exports");
        ASSERT_NE(exportGroup, nullptr);
        std::vector<std::string> ours;
        // The group also has children that are not exports. An export is recognised by a value
        // that starts with "#" and its ordinal.
        for (const auto& f : exportGroup->children)
            if (f.value.rfind("#", 0) == 0) ours.push_back(f.name + " = " + f.value);
        std::vector<std::string> expected;
        for (const auto* e : exports) {
            const auto rva = readobjNumber(e->values.at("RVA"));
            // An ordinal that no function uses still has a slot in the address table, holding RVA
            // 0. Such gaps are not expected in our list.
            if (rva == 0) continue;
            const std::string ordinal = e->values.at("Ordinal");
            const std::string name = e->values.count("Name") && !e->values.at("Name").empty()
                                         ? e->values.at("Name")
                                         : "Ordinal " + ordinal;
            // lld-link decorates the forwarder of a 32-bit x86 DLL.
            const std::string forwarder = is64 ? "other.func" : "_other.func";
            // The RVA of a forwarder leads to a string and not to code, so the forwarder is shown
            // by its destination. It is picked out by the name given in libraryDef, so renaming
            // fwd there means changing this line too.
            const std::string target = name == "fwd" ? "\u2192 " + forwarder : "RVA: " + kx::hexText(rva);
            expected.push_back(name + " = #" + ordinal + " \u00B7 " + target);
        }
        // Both lists are compared as sequences, so the order of the exports counts as well as
        // their content.
        EXPECT_EQ(ours, expected);
    }

    // CodeView record.
    const auto debug = recordsOf(records, "DebugEntry");
    ASSERT_EQ(debug.size(), 1u);
    ASSERT_TRUE(inspection->codeView.has_value());
    EXPECT_EQ(inspection->codeView->age, readobjNumber(debug[0]->values.at("PDBAge")));
    EXPECT_EQ(inspection->codeView->pdbPath, debug[0]->values.at("PDBFileName"));
    std::string guid = debug[0]->values.at("PDBGUID");
    std::string ourGuid = "(";
    for (std::size_t k = 0; k < 16; ++k) {
        char buffer[4];
        // readobj prints the signature as 16 bytes in file order, in upper case and separated by
        // spaces. Bytes 0x0A, 0xFF become "(0A FF" and so on; no field is byte-swapped as in the
        // usual GUID notation. The buffer holds two digits and the terminator.
        std::snprintf(buffer, sizeof buffer, "%02X", inspection->codeView->signature[k]);
        ourGuid += std::string(k ? " " : "") + buffer;
    }
    EXPECT_EQ(ourGuid + ")", guid);
    EXPECT_EQ(findField(coff, "PE-Debug/[0] CodeView/PDB Path")->value, inspection->codeView->pdbPath);

    // Exception directory: 64-bit images only.
    const auto functions = recordsOf(records, "RuntimeFunction");
    // 32-bit x86 images have no table of runtime functions, so an empty list is the correct result
    // and the comparison ends here.
    if (!is64) {
        EXPECT_TRUE(inspection->runtimeFunctions.empty());
        return;
    }
    ASSERT_EQ(inspection->runtimeFunctions.size(), functions.size());
    const std::uint64_t base = *inspection->imageBase;
    for (std::size_t i = 0; i < functions.size(); ++i) {
        const auto& v = functions[i]->values;
        std::uint64_t begin, end;
        // readobj describes a function either by start and end address or by start and length,
        // depending on the machine. Both forms give full addresses, so the image base is taken
        // off: 0x140001000 with base 0x140000000 becomes 0x1000.
        if (v.count("StartAddress")) {
            begin = parenthesizedHex(v.at("StartAddress")) - base;
            end = parenthesizedHex(v.at("EndAddress")) - base;
        } else {
            begin = readobjNumber(v.at("Function")) - base;
            end = begin + readobjNumber(v.at("FunctionLength"));
        }
        EXPECT_EQ(inspection->runtimeFunctions[i].begin, begin);
        EXPECT_EQ(inspection->runtimeFunctions[i].end, end);
        // The begin address belongs to its function, so looking it up has to return the same
        // entry.
        EXPECT_EQ(inspection->runtimeFunctionContaining(static_cast<std::uint32_t>(begin)),
                  inspection->runtimeFunctions[i]);
    }
}

} // namespace

TEST(PEFixtures, HeadersSectionsImportsExportsAndDebugAgreeWithReadobj) {
    for (const auto& target : targets) {
        SCOPED_TRACE(target.triple);
        // The executable covers the imports and the DLL covers the exports, so both are needed for
        // each machine.
        const auto dir = buildFixtures(target);
        compareWithReadobj(dir / "app.exe", target);
        compareWithReadobj(dir / "mylib.dll", target);
    }
}

TEST(PEFixtures, AddressMapOfALinkedImage) {
    const auto dir = buildFixtures(targets[0]);
    const auto bytes = kx::test::readFileBytes(dir / "app.exe");
    const auto inspection = kx::inspectExecutable(bytes);
    ASSERT_TRUE(inspection && inspection->imageBase);
    // The map is given the image base from the header as its load address, so the addresses below
    // are the preferred ones.
    const kx::PEAddressMap map(*inspection, kx::VirtualAddress(*inspection->imageBase));
    const auto& text = inspection->sections.at(0);
    ASSERT_EQ(text.name, ".text");
    // This is the first byte of .text, which need not be the AddressOfEntryPoint of the header.
    const kx::VirtualAddress entry(*inspection->imageBase + text.rva);
    EXPECT_EQ(map.fileOffset(entry), kx::FileOffset(text.rawOffset));
    EXPECT_EQ(map.virtualAddress(kx::FileOffset(text.rawOffset)), entry);
    EXPECT_EQ(map.isExecutable(entry), true);
    EXPECT_EQ(map.isExecutable(kx::VirtualAddress(*inspection->imageBase)), false); // headers
    // The headers are mapped at the image base but are not executable, while the byte just below
    // the base belongs to nothing and has no file offset.
    EXPECT_TRUE(map.isMapped(kx::VirtualAddress(*inspection->imageBase)));
    EXPECT_FALSE(map.isMapped(kx::VirtualAddress(*inspection->imageBase - 1)));
    EXPECT_EQ(map.fileOffset(kx::VirtualAddress(*inspection->imageBase - 1)), std::nullopt);
    ASSERT_EQ(map.executableRanges().size(), 1u);
    EXPECT_EQ(map.executableRanges()[0].base, entry);
}

// Every prefix of a real image is read without a crash; a cut inside the
// headers or tables shows up as a warning.
TEST(PEFixtures, EveryTruncationIsReadWithoutCrash) {
    for (const auto& target : targets) {
        const auto bytes = kx::test::readFileBytes(buildFixtures(target) / "mylib.dll");
        // The loop includes the empty prefix and the whole file, so the reader runs once per byte
        // of the DLL plus one.
        for (std::size_t n = 0; n <= bytes.size(); ++n) {
            const kx::ByteView prefix(bytes.data(), n);
            const auto inspection = kx::inspectExecutable(prefix);
            // Two bytes are enough for the MZ signature, and from there on a result is required
            // however little follows.
            ASSERT_EQ(inspection.has_value(), n >= 2);
            // A warning is demanded for prefixes of 2 to 0x3FF bytes. Longer ones just have to be
            // read, as a cut in section data need not be noticed.
            if (n >= 2 && n < 0x400) {
                EXPECT_FALSE(inspection->warnings().empty()) << n;
            }
        }
    }
}

namespace {

// A DLL with more exports than the old shared budget allowed; every name
// aliases one function, as forwarding shims do.
std::filesystem::path manyExportsDll(int count) {
    // The count is not part of the folder name and an existing DLL is reused, so callers in one
    // run must agree on the count.
    const auto dir = temporaryFolder() / "many-exports";
    if (std::filesystem::exists(dir / "many.dll")) return dir / "many.dll";
    std::filesystem::create_directories(dir);
    kx::test::writeFileText(dir / "lib.c", librarySource);
    std::string def = "LIBRARY many.dll\nEXPORTS\n";
    // Adds lines such as "  f0=add", each a further name for the one function add.
    for (int i = 0; i < count; ++i) def += "  f" + std::to_string(i) + "=add\n";
    kx::test::writeFileText(dir / "lib.def", def);
    const std::string d = dir.string();
    kx::test::runChecked("clang-14 --target=x86_64-pc-windows-msvc -O1 -c " + d + "/lib.c -o " + d + "/lib.obj");
    kx::test::runChecked("lld-link-14 /machine:x64 /dll /noentry /def:" + d + "/lib.def /out:" + d + "/many.dll " + d +
                         "/lib.obj");
    return dir / "many.dll";
}

// Takes the top-level groups in order, without their children, which is enough to see whether a
// group is missing, added or moved.
std::vector<std::string> groupNames(const kx::ExecutableInspection& inspection) {
    std::vector<std::string> names;
    for (const auto& g : inspection.groups) names.push_back(g.name);
    return names;
}

} // namespace

TEST(PEFixtures, ExportTableLongerThanTheBaseBudgetIsReadWhole) {
    constexpr int count = 14242;
    const auto inspection = kx::inspectExecutable(kx::test::readFileBytes(manyExportsDll(count)));
    ASSERT_TRUE(inspection.has_value());
    // GoogleTest evaluates the streamed message only if the check fails, so front() is called only
    // when there is a warning to show.
    EXPECT_TRUE(inspection->warnings().empty()) << inspection->warnings().front();
    const auto* exports = findField(inspection->groups, "PE-Exports");
    ASSERT_NE(exports, nullptr);
    // The set merges duplicates, so its size shows that 14242 different names were read. Checking
    // f0 and f14241 covers both ends of the range.
    std::set<std::string> names;
    for (const auto& f : exports->children)
        if (f.value.rfind("#", 0) == 0) names.insert(f.name);
    EXPECT_EQ(names.size(), static_cast<std::size_t>(count));
    EXPECT_TRUE(names.count("f0") && names.count("f" + std::to_string(count - 1)));
}

// NumberOfSections raised to 0xFFFF in a linked image with an overlay: the
// table is bounded by the header area, the loader's limit is reported, and
// the imports still read as in the intact image.
TEST(PEFixtures, SectionCountBeyondTheHeaderAreaDoesNotHideTheImports) {
    auto bytes = kx::test::readFileBytes(buildFixtures(targets[0]) / "app.exe");
    const auto intact = kx::inspectExecutable(bytes);
    ASSERT_TRUE(intact.has_value());
    // The megabyte of zeros gives the inflated table room for about 26,000 more 40-byte headers,
    // so the end of the file alone can't keep it short.
    bytes.resize(bytes.size() + (1 << 20), 0);
    // The dword at offset 60 locates the PE signature, and the COFF header follows its four bytes.
    // NumberOfSections is the 16-bit word at offset 2 of that header: with a signature at 0x78 the
    // patch goes to 0x7E.
    const std::size_t coff = kx::readUInt32LE(bytes, 60) + 4;
    putLE(bytes, coff + 2, 0xFFFF, 2);
    const auto patched = kx::inspectExecutable(bytes);
    ASSERT_TRUE(patched.has_value());
    // A section header takes 40 bytes, so the allowance is 96 plus as many as the header area
    // could hold. With 0x400 bytes of headers that is 96 + 25 = 121.
    EXPECT_LE(patched->sections.size(), 96u + intact->sizeOfHeaders / 40);
    ASSERT_GE(patched->sections.size(), intact->sections.size());
    // The real headers come first in the table, so the sections of the intact image must reappear
    // unchanged at the front, whatever follows them.
    for (std::size_t i = 0; i < intact->sections.size(); ++i) EXPECT_EQ(patched->sections[i], intact->sections[i]);
    EXPECT_TRUE(patched->hasWarning(kx::localized("exe_too_many_sections")));
    EXPECT_FALSE(patched->hasWarning(kx::localized("exe_bad_import")));
    EXPECT_FALSE(patched->hasWarning(kx::localized("exe_limit")));
    EXPECT_EQ(*findField(patched->groups, "PE-Imports"), *findField(intact->groups, "PE-Imports"));
    EXPECT_EQ(patched->importsByAddress, intact->importsByAddress);
    EXPECT_EQ(groupNames(*patched), groupNames(*intact));
}

// The GNU-style linker stores names longer than eight bytes as "/offset"
// into the COFF string table.
TEST(PEFixtures, LongSectionNamesResolveThroughTheStringTable) {
    const auto dir = temporaryFolder() / "long-names";
    std::filesystem::create_directories(dir);
    const std::string d = dir.string();
    kx::test::writeFileText(dir / "a.c", "int add(int a, int b) { return a + b; }\n"
                                         "int mainCRTStartup(void) { return add(1, 2); }\n");
    // -g produces DWARF sections such as .debug_info, whose names don't fit into the eight bytes
    // of a section header.
    kx::test::runChecked("clang-14 --target=x86_64-w64-mingw32 -g -O1 -c " + d + "/a.c -o " + d + "/a.o");
    kx::test::runChecked("ld.lld-14 -m i386pep --entry=mainCRTStartup --subsystem=console -o " + d + "/a.exe " + d +
                         "/a.o");
    const auto bytes = kx::test::readFileBytes(dir / "a.exe");
    const auto inspection = kx::inspectExecutable(bytes);
    ASSERT_TRUE(inspection.has_value());
    const auto records = parseReadobj(kx::test::runChecked("llvm-readobj-14 --sections " + d + "/a.exe"));
    const auto sections = recordsOf(records, "Section");
    ASSERT_EQ(inspection->sections.size(), sections.size());
    int resolved = 0;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const std::string expected = sections[i]->values.at("Name").substr(0, sections[i]->values.at("Name").find(' '));
        EXPECT_EQ(inspection->sections[i].name, expected);
        const auto* entry = findField(inspection->groups, "PE-Image/" + std::to_string(i + 1) + ": " + expected);
        ASSERT_NE(entry, nullptr) << expected;
        const auto& name = entry->children.at(0);
        // A name that doesn't start with "/" fits into the header and is its own value; there is
        // no string table entry to follow.
        if (name.value.rfind("/", 0) != 0) {
            EXPECT_EQ(name.value, expected);
            continue;
        }
        // The raw form stays the value; the field links to the long name.
        ++resolved;
        ASSERT_TRUE(name.target.has_value());
        // The target is a file offset, so the bytes found there must spell the long name.
        EXPECT_EQ(std::string(bytes.begin() + *name.target, bytes.begin() + *name.target + expected.size()), expected);
    }
    // Without this lower bound the test would also pass on an image with no long names at all.
    EXPECT_GE(resolved, 3);
}

// The loader finds the PE header through the offset at 3Ch alone; some linkers write DOS fields
// no DOS program would have (0 header paragraphs, a relocation count of 4). Such an image is the
// same PE as with the usual DOS header.
TEST(PEFixtures, DOSFieldsDoNotHideThePEHeader) {
    const auto dir = buildFixtures(targets[1]);
    const auto original = kx::test::readFileBytes(dir / "app.exe");
    const auto expected = inspect(original);
    ASSERT_EQ(expected.format, "PE32 (32 Bit, x86)");
    struct Case {
        const char* what;
        // The words used below are the relocation count at 6, the header size in 16-byte
        // paragraphs at 8 and the offset of the relocation table at 24. An empty list selects the
        // case that clears the DOS header.
        std::vector<std::pair<std::size_t, std::uint16_t>> words; // offset, value
        bool dosTableCut = false;                                  // the DOS relocations run past the file
    };
    const Case cases[] = {
        {"0 header paragraphs, 4 relocations", {{8, 0}, {6, 4}}},
        {"every DOS word 0", {}},
        {"2 header paragraphs", {{8, 2}}},
        {"header paragraphs and relocations past the file", {{8, 0xFFFF}, {6, 0xFFFF}, {24, 0xFFF0}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh copy, so the patches don't add up.
        kx::Bytes b = original;
        // Bytes 2 to 59 are cleared. The MZ signature in front of them and the PE header offset at
        // 60 have to stay, or the image would no longer be found as a PE.
        if (c.words.empty())
            std::fill(b.begin() + 2, b.begin() + 60, 0);
        for (const auto& [offset, value] : c.words) putLE(b, offset, value, 2);
        const auto inspection = inspect(b);
        EXPECT_EQ(inspection.format, expected.format);
        ASSERT_TRUE(inspection.executable && std::holds_alternative<kx::PEExecutable>(*inspection.executable));
        const auto& pe = std::get<kx::PEExecutable>(*inspection.executable);
        EXPECT_EQ(pe.coff, std::get<kx::PEExecutable>(*expected.executable).coff);
        EXPECT_EQ(pe.optionalHeader, std::get<kx::PEExecutable>(*expected.executable).optionalHeader);
        ASSERT_EQ(inspection.sections.size(), expected.sections.size());
        for (std::size_t i = 0; i < expected.sections.size(); ++i)
            EXPECT_EQ(inspection.sections[i].name, expected.sections[i].name);
        EXPECT_EQ(inspection.importsByAddress, expected.importsByAddress);
        // The last case claims 0xFFFF relocations of four bytes each from offset 0xFFF0, far
        // beyond the end of the file. That may add the truncation warning and nothing else.
        EXPECT_EQ(inspection.warnings(), c.dosTableCut ? std::vector<std::string>{kx::localized("exe_truncated")}
                                                       : expected.warnings());
        EXPECT_EQ(fieldNumber(findField(inspection.groups, "DOS/" + kx::localized("exe_dos_new_header_address"))),
                  kx::readUInt32LE(original, 60));
    }
    // The oracle reads the first case the same way.
    kx::Bytes altered = original;
    putLE(altered, 8, 0, 2);
    putLE(altered, 6, 4, 2);
    kx::test::writeFileBytes(dir / "zero-paragraphs.exe", altered);
    // Just the count is kept: the parsed records are a temporary that ends with this statement, so
    // the pointers in sections must not be followed afterwards.
    const auto sections = recordsOf(parseReadobj(kx::test::runChecked(
                                        "llvm-readobj-14 --sections " + (dir / "zero-paragraphs.exe").string())),
                                    "Section");
    EXPECT_EQ(sections.size(), expected.sections.size());

    // A signature whose COFF header the file does not hold leaves a DOS program of 0 paragraphs.
    altered.resize(kx::readUInt32LE(original, 60) + 4 + 19);
    // The resize leaves the four signature bytes and 19 of the 20 bytes of the COFF header. One
    // byte short, the image is reported as a DOS program instead of a damaged PE.
    const auto cut = inspect(altered);
    EXPECT_EQ(cut.format, "MZ / DOS (16 Bit)");
    ASSERT_TRUE(cut.executable && std::holds_alternative<kx::MZExecutable>(*cut.executable));
}
