// Mach-O images linked by ld64.lld, compared with llvm-otool, llvm-objdump
// and llvm-nm.
#include "ExeTestSupport.h"
#include "TestSupport.h"

#include "executables/ExecutableFormat.h"
#include "executables/ExecutableText.h"
#include "executables/MachOAddressMap.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace kxtest;

namespace {

// The counts checked further down rest on this source: two defined functions and two imported
// ones. Mach-O names carry a leading underscore, so start becomes _start, which the link step
// names as the entry.
const char* programSource = R"(
extern int printf(const char*, ...);
extern int puts(const char*);
int helper(int x) { return x * 3; }
int start(void) { puts("hi"); return helper(printf("%d", 2)); }
)";

// A text stub of the system library, so that no SDK is needed.
const char* systemStub = R"(--- !tapi-tbd
tbd-version: 4
targets: [ x86_64-macos, arm64-macos ]
install-name: '/usr/lib/libSystem.B.dylib'
current-version: 1292
exports:
  - targets: [ x86_64-macos, arm64-macos ]
    symbols: [ _printf, _puts, dyld_stub_binder ]
...
)";

// Linked executables for x86_64 and arm64, an arm64e object (the linker
// here cannot link arm64e) and a universal file of the two executables.
std::filesystem::path machOFixtures() {
    const auto dir = temporaryFolder() / "macho";
    // The universal file is made last, so finding it stands for the whole folder being ready, and
    // later tests reuse it instead of running the tools again.
    if (std::filesystem::exists(dir / "universal")) return dir;
    std::filesystem::create_directories(dir);
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // clang reads it. The same holds for the stub below.
    std::ofstream(dir / "m.c") << programSource;
    std::ofstream(dir / "libSystem.tbd") << systemStub;
    const std::string d = dir.string();
    for (const std::string arch : {"x86_64", "arm64"}) {
        kx::test::runChecked("clang-14 -target " + arch + "-apple-macos11 -O1 -c " + d + "/m.c -o " + d + "/" + arch + ".o");
        // -e is needed because the program has no main. The text stub is passed like a library,
        // which lets _printf and _puts resolve and makes the image load libSystem.B.dylib.
        kx::test::runChecked("ld64.lld-14 -arch " + arch + " -platform_version macos 11.0 11.0 -e _start -o " + d + "/" + arch +
                   " " + d + "/" + arch + ".o " + d + "/libSystem.tbd");
    }
    // With -c this stops at an object file, which has no load addresses, entry point or imports
    // bound to a library.
    kx::test::runChecked("clang-14 -target arm64e-apple-macos11 -O1 -c " + d + "/m.c -o " + d + "/arm64e.o");
    // UniversalFile addresses the slices by position and expects x86_64 at index 0 and arm64 at
    // index 1.
    kx::test::runChecked("llvm-lipo-14 -create " + d + "/x86_64 " + d + "/arm64 -output " + d + "/universal");
    return dir;
}

// Strips blanks and tabs at both ends. A line of nothing else gives an empty string, decided
// before the length is worked out from npos. For "  addr 0x10 " b is 2 and e is 10, so 9
// characters remain.
std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t");
    const auto e = s.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Values stay as the tool's text, keyed by the first word of the line. They become numbers only
// when a test compares them.
struct OtoolSection {
    std::map<std::string, std::string> values;
};
// The command's own lines go to values. The sections list stays empty except for segment commands
// that have sections.
struct OtoolCommand {
    std::map<std::string, std::string> values;
    std::vector<OtoolSection> sections;
};

// "Load command n" blocks of `llvm-otool -l`, each with its sections.
std::vector<OtoolCommand> parseLoadCommands(const std::string& text) {
    // The list position takes the place of the printed command number, which is not stored.
    std::vector<OtoolCommand> commands;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        line = trim(line);
        // rfind with position 0 can match only at the start, so this is a prefix test.
        if (line.rfind("Load command ", 0) == 0) {
            commands.emplace_back();
            continue;
        }
        // Drops the lines before the first command, such as the file name.
        if (commands.empty()) continue;
        if (line == "Section") {
            commands.back().sections.emplace_back();
            continue;
        }
        const auto space = line.find(' ');
        if (space == std::string::npos) continue;
        // Once a section has opened, the lines that follow belong to it until the next section or
        // command. This keeps a section's segname and flags apart from those of its segment.
        auto& target = commands.back().sections.empty() ? commands.back().values : commands.back().sections.back().values;
        // "cmdsize 72" becomes the key cmdsize with the value 72. emplace keeps the first value
        // when a key comes up twice in one block.
        target.emplace(line.substr(0, space), trim(line.substr(space + 1)));
    }
    return commands;
}

// Base 0 takes the base from the prefix, so "0x00000005" gives 5 and "16" gives 16. Parsing stops
// at the first character that is no digit, and text without a leading number throws.
std::uint64_t number(const std::string& s) { return std::stoull(s, nullptr, 0); }


// The bytes go into the caller's storage, so they live as long as the caller keeps them beside the
// result. If the file is not recognised, the test is marked as failed and an empty inspection
// comes back, which onlySlice can still handle.
kx::ExecutableInspection inspectFile(const std::filesystem::path& path, kx::Bytes& storage) {
    storage = kx::test::readFileBytes(path);
    const auto inspection = kx::inspectExecutable(storage);
    EXPECT_TRUE(inspection.has_value()) << path;
    return inspection ? *inspection : kx::ExecutableInspection{};
}

// The result refers into the inspection, which must outlive it. A function that returns a value
// cannot use ASSERT, so a failure is recorded and the static empty slice is returned in place of a
// dangling reference.
const kx::MachOSlice& onlySlice(const kx::ExecutableInspection& inspection) {
    static const kx::MachOSlice none;
    const auto* macho = inspection.executable ? std::get_if<kx::MachOExecutable>(&*inspection.executable) : nullptr;
    EXPECT_TRUE(macho && macho->slices.size() == 1);
    return macho && !macho->slices.empty() ? macho->slices[0] : none;
}

// Defined symbols by address as llvm-nm -m lists them; external ones are
// exports. Objects put several names on one address, so only linked images
// are checked for the exact name.
void compareSymbolsWithNm(const std::filesystem::path& file, const kx::MachOSlice& slice, bool uniqueAddresses) {
    std::stringstream symbols(kx::test::runChecked("llvm-nm-14 -m " + file.string()));
    std::string line;
    int externals = 0;
    while (std::getline(symbols, line)) {
        // Undefined symbols have blanks where the address would be.
        if (line.empty() || line[0] == ' ') continue; // undefined
        std::stringstream entry(line);
        std::string address, where, visibility, name;
        // A usual line is "0000000100003f50 (__TEXT,__text) external _helper", whose section part
        // has no blank and so reads as one word.
        entry >> address >> where >> visibility;
        // "[referenced dynamically] external name" puts two more words in front. The first read
        // drops "dynamically]" and the second gets the real visibility.
        if (visibility == "[referenced") entry >> visibility >> visibility;
        entry >> name;
        // With one word fewer on the line, the word taken as the visibility was the name.
        if (name.empty()) name = visibility;
        // nm prints no 0x, and base 0 would take the leading zeros as octal, so the base is given.
        const std::uint64_t a = std::stoull(address, nullptr, 16);
        SCOPED_TRACE(line);
        // Must be an ASSERT, because at() below throws when the address is absent.
        ASSERT_EQ(slice.symbolNames.count(a), 1u);
        if (uniqueAddresses) {
            EXPECT_EQ(slice.symbolNames.at(a), name);
        }
        // The blanks on both sides matter: "non-external" has a hyphen before the word and does
        // not match.
        const bool external = line.find(" external ") != std::string::npos;
        if (external) {
            ++externals;
            ASSERT_EQ(slice.exports.count(a), 1u);
            EXPECT_EQ(slice.exports.at(a), name);
        } else if (uniqueAddresses) {
            // In an object a local name may share its address with an external one, so a missing
            // export can be demanded only of linked images.
            EXPECT_EQ(slice.exports.count(a), 0u);
        }
    }
    // _helper and _start are both external. The lower bound also fails a run in which no line was
    // parsed.
    EXPECT_GE(externals, 2);
}

// label is the prefix of the group names and cpu the name used in the format text. The linked
// image is checked in turn for header, load commands, indirect symbols, symbols, function starts
// and address map.
void compareWithTools(const std::filesystem::path& file, const std::string& label, const std::string& cpu) {
    SCOPED_TRACE(file.string());
    kx::Bytes bytes;
    const auto inspection = inspectFile(file, bytes);
    const auto& slice = onlySlice(inspection);
    EXPECT_EQ(inspection.format, "Mach-O " + cpu + " (64 Bit)");
    // The streamed part is evaluated only when the expectation fails, that is when there is at
    // least one warning for front() to return.
    EXPECT_TRUE(inspection.warnings().empty()) << inspection.warnings().front();

    // Header: magic cputype cpusubtype caps filetype ncmds sizeofcmds flags.
    const std::string h = kx::test::runChecked("llvm-otool-14 -h " + file.string());
    // "flags" is the last column title, so the values begin 5 characters after its start.
    std::stringstream header(h.substr(h.find("flags") + 5));
    std::string magic, cputype, subtype, caps, filetype, ncmds, sizeofcmds, flags;
    header >> magic >> cputype >> subtype >> caps >> filetype >> ncmds >> sizeofcmds >> flags;
    const auto& groups = inspection.groups;
    const std::string g = label + " Header/";
    EXPECT_EQ(fieldNumber(findField(groups, g + "magic")), number(magic));
    EXPECT_EQ(fieldNumber(findField(groups, g + "cputype")), number(cputype));
    // The tool splits the field: caps is its top byte and cpusubtype the rest. Caps 0x80 with
    // subtype 2 would be 0x80000002.
    EXPECT_EQ(fieldNumber(findField(groups, g + "cpusubtype")), number(subtype) | (number(caps) << 24));
    EXPECT_EQ(fieldNumber(findField(groups, g + "filetype")), number(filetype));
    EXPECT_EQ(fieldNumber(findField(groups, g + "ncmds")), number(ncmds));
    EXPECT_EQ(fieldNumber(findField(groups, g + "sizeofcmds")), number(sizeofcmds));
    EXPECT_EQ(slice.flags, number(flags));

    // Load commands with their segments and sections.
    const auto commands = parseLoadCommands(kx::test::runChecked("llvm-otool-14 -l " + file.string()));
    const auto* ours = findField(groups, label + " Load Commands");
    ASSERT_NE(ours, nullptr);
    // The loop indexes our children by the tool's count, so unequal sizes have to stop the test
    // here.
    ASSERT_EQ(ours->children.size(), commands.size());
    // Counts segment commands alone, since slice.segments has no entry for the other commands and
    // i would run ahead of it.
    std::size_t segmentIndex = 0;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const auto& expected = commands[i].values;
        const auto& command = ours->children[i];
        SCOPED_TRACE(command.name);
        // Only the start is compared, as our titles may add a detail, as in "12: LC_LOAD_DYLIB
        // (libSystem.B.dylib)".
        EXPECT_EQ(command.name.rfind(std::to_string(i) + ": " + expected.at("cmd"), 0), 0u);
        EXPECT_EQ(fieldNumber(command.child("cmdsize")), number(expected.at("cmdsize")));
        if (expected.at("cmd") != "LC_SEGMENT_64") continue;
        const auto& segment = slice.segments.at(segmentIndex++);
        EXPECT_EQ(segment.name, expected.at("segname"));
        EXPECT_EQ(segment.vmAddress, number(expected.at("vmaddr")));
        EXPECT_EQ(segment.vmSize, number(expected.at("vmsize")));
        EXPECT_EQ(segment.fileSize, number(expected.at("filesize")));
        EXPECT_EQ(segment.maxProtection, number(expected.at("maxprot")));
        ASSERT_EQ(segment.sections.size(), commands[i].sections.size());
        for (std::size_t k = 0; k < segment.sections.size(); ++k) {
            const auto& s = segment.sections[k];
            const auto& e = commands[i].sections[k].values;
            EXPECT_EQ(s.name, e.at("sectname"));
            EXPECT_EQ(s.address, number(e.at("addr")));
            EXPECT_EQ(s.size, number(e.at("size")));
            EXPECT_EQ(s.fileOffset, static_cast<std::int64_t>(number(e.at("offset"))));
            EXPECT_EQ(s.flags, number(e.at("flags")));
            // Section titles count from 1, so k = 0 looks for "1: __TEXT,__text".
            EXPECT_NE(findField(command.children, std::to_string(k + 1) + ": " + s.segmentName + "," + s.name), nullptr);
        }
    }
    // The 12 is the zero-based position this linker gives the command for both processors. Other
    // link options or another linker may move it.
    EXPECT_NE(findField(groups, label + " Load Commands/12: LC_LOAD_DYLIB (libSystem.B.dylib)"), nullptr);
    // Checks the fixture itself: 1292 comes from current-version in the stub, which gives no
    // compatibility version.
    const std::string libraries = kx::test::runChecked("llvm-otool-14 -L " + file.string());
    EXPECT_NE(libraries.find("/usr/lib/libSystem.B.dylib (compatibility version 1.0.0, current version 1292.0.0)"),
              std::string::npos);
    const auto* currentVersion =
        findField(groups, label + " Load Commands/12: LC_LOAD_DYLIB (libSystem.B.dylib)/current_version");
    ASSERT_NE(currentVersion, nullptr);
    // Versions are packed with the major number above bit 16, so 1292 is stored as 0x50C0000.
    EXPECT_NE(currentVersion->value.find("(1292.0.0)"), std::string::npos);

    // Indirect symbols: stubs get "$stub" names, pointer slots the import.
    std::stringstream indirect(kx::test::runChecked("llvm-objdump-14 --macho --indirect-symbols " + file.string()));
    std::string line, section;
    int checked = 0;
    while (std::getline(indirect, line)) {
        if (line.rfind("Indirect symbols for (", 0) == 0) {
            // The prefix is 22 characters long, which leaves "__TEXT,__stubs" between the
            // parentheses.
            section = line.substr(22, line.find(')') - 22);
            continue;
        }
        std::stringstream entry(line);
        std::string address, index, name;
        // The column titles are three words as well, but the first of them does not begin with 0x.
        if (!(entry >> address >> index >> name) || address.rfind("0x", 0) != 0) continue;
        const std::uint64_t a = number(address);
        if (section == "__TEXT,__stubs") {
            EXPECT_EQ(slice.symbolNames.at(a), name + "$stub");
        } else {
            EXPECT_EQ(slice.importSlots.at(a), "libSystem.B.dylib:" + name);
            EXPECT_EQ(inspection.importsByAddress.at(a), "libSystem.B.dylib:" + name);
        }
        ++checked;
    }
    // Two stubs, a pointer slot for each of them, and one slot for dyld_stub_binder. The exact
    // count also shows that the loop above did find its lines.
    EXPECT_EQ(checked, 5);

    compareSymbolsWithNm(file, slice, true);

    // Function starts: one per defined function, both in __text.
    ASSERT_EQ(slice.functionStarts.size(), 2u);
    // Function starts come in address order, and helper precedes start in the source.
    EXPECT_EQ(slice.symbolNames.at(slice.functionStarts[0]), "_helper");
    EXPECT_EQ(slice.symbolNames.at(slice.functionStarts[1]), "_start");
    ASSERT_TRUE(slice.entryPoint.has_value());
    // std::get throws if the entry is held as a virtual address, so this also demands the file
    // offset form.
    const auto entry = std::get<kx::MachOEntryFileOffset>(*slice.entryPoint);

    // The address map takes _start to its file offset and back.
    const kx::MachOAddressMap map(slice, inspection.fileSize);
    const kx::VirtualAddress start(slice.functionStarts[1]);
    // The image base is the address of __TEXT, which lies above the 4 GB zero page, and not the
    // lowest segment address.
    EXPECT_EQ(map.imageBase(), kx::VirtualAddress(0x100000000));
    EXPECT_EQ(map.fileOffset(start), kx::FileOffset(static_cast<std::uint64_t>(entry.value)));
    EXPECT_EQ(map.virtualAddress(kx::FileOffset(static_cast<std::uint64_t>(entry.value))), start);
    EXPECT_EQ(map.isExecutable(start), true);
    EXPECT_FALSE(map.isMapped(kx::VirtualAddress(0x1000))); // __PAGEZERO
    EXPECT_FALSE(map.executableRanges().empty());
}

} // namespace

TEST(MachOFixtures, ThinExecutablesAgreeWithTheLLVMTools) {
    const auto dir = machOFixtures();
    compareWithTools(dir / "x86_64", "Mach-O", "x86_64");
    compareWithTools(dir / "arm64", "Mach-O", "arm64");
}

TEST(MachOFixtures, UniversalFile) {
    const auto dir = machOFixtures();
    kx::Bytes bytes;
    const auto inspection = inspectFile(dir / "universal", bytes);
    EXPECT_EQ(inspection.format, "Mach-O Universal (x86_64, arm64)");
    std::vector<std::string> groups;
    for (const auto& g : inspection.groups) groups.push_back(g.name);
    // The container comes first, then header and load commands of each slice in file order.
    EXPECT_EQ(groups, (std::vector<std::string>{"Universal (fat_arch)", "Mach-O x86_64 Header",
                                                "Mach-O x86_64 Load Commands", "Mach-O arm64 Header",
                                                "Mach-O arm64 Load Commands"}));
    // Entries as llvm-otool -f shows them.
    std::stringstream fat(kx::test::runChecked("llvm-otool-14 -f " + (dir / "universal").string()));
    std::string line;
    std::vector<std::map<std::string, std::string>> entries;
    while (std::getline(fat, line)) {
        line = trim(line);
        // Lines before the first "architecture n" belong to the container and are skipped while
        // entries is empty.
        if (line.rfind("architecture ", 0) == 0) entries.emplace_back();
        else if (!entries.empty() && line.find(' ') != std::string::npos)
            entries.back().emplace(line.substr(0, line.find(' ')), trim(line.substr(line.find(' ') + 1)));
    }
    ASSERT_EQ(entries.size(), 2u);
    const auto& macho = std::get<kx::MachOExecutable>(*inspection.executable);
    ASSERT_TRUE(macho.isFat);
    ASSERT_EQ(macho.slices.size(), 2u);
    const char* names[] = {"0: x86_64", "1: arm64"};
    for (std::size_t i = 0; i < 2; ++i) {
        const auto* entry = findField(inspection.groups, std::string("Universal (fat_arch)/") + names[i]);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(fieldNumber(entry->child("offset")), number(entries[i].at("offset")));
        EXPECT_EQ(fieldNumber(entry->child("size")), number(entries[i].at("size")));
        // "2^12 (4096)" from the tool, "0xC (2^12)" here.
        const std::string align = entries[i].at("align");
        // For "2^12 (4096)" the blank is at 4, so two characters are taken from position 2. That
        // gives "12", which hexText shows as 0xC.
        const std::string exponent = align.substr(2, align.find(' ') - 2);
        EXPECT_EQ(entry->child("align")->value, kx::hexText(std::stoull(exponent)) + " (2^" + exponent + ")");
        EXPECT_EQ(macho.slices[i].fileOffset, static_cast<std::int64_t>(number(entries[i].at("offset"))));
        EXPECT_EQ(macho.slices[i].size, static_cast<std::int64_t>(number(entries[i].at("size"))));
    }
    // Each slice matches the thin file it came from; the segments are moved
    // by the slice's offset.
    const char* thin[] = {"x86_64", "arm64"};
    for (std::size_t i = 0; i < 2; ++i) {
        kx::Bytes thinBytes;
        const auto thinInspection = inspectFile(dir / thin[i], thinBytes);
        const auto& expected = onlySlice(thinInspection);
        const auto& slice = macho.slices[i];
        // Names, slots and function starts are keyed by virtual address, which does not depend on
        // where the slice lies in the file.
        EXPECT_EQ(slice.symbolNames, expected.symbolNames);
        EXPECT_EQ(slice.importSlots, expected.importSlots);
        EXPECT_EQ(slice.functionStarts, expected.functionStarts);
        ASSERT_EQ(slice.segments.size(), expected.segments.size());
        // Segments without file content, such as __PAGEZERO, are left out because their file
        // offset refers to no bytes.
        for (std::size_t k = 0; k < slice.segments.size(); ++k)
            if (expected.segments[k].fileSize != 0) {
                EXPECT_EQ(slice.segments[k].fileOffset, expected.segments[k].fileOffset + slice.fileOffset);
            }
        const kx::MachOAddressMap map(slice, inspection.fileSize);
        const kx::VirtualAddress start(slice.functionStarts.at(1));
        // The same address leads to a place in the whole file here and in the thin file there.
        // With a slice at 0x4000, thin offset 0x3F50 would become 0x7F50.
        EXPECT_EQ(map.fileOffset(start)->value, kx::MachOAddressMap(expected, thinInspection.fileSize).fileOffset(start)->value +
                                                    static_cast<std::uint64_t>(slice.fileOffset));
    }
    // The arm64 slice is preferred for the inspection's maps.
    EXPECT_EQ(inspection.importsByAddress, macho.slices[1].importSlots);
    EXPECT_EQ(inspection.exportsByAddress, macho.slices[1].exports);
}

TEST(MachOFixtures, Arm64eObject) {
    kx::Bytes bytes;
    const auto inspection = inspectFile(machOFixtures() / "arm64e.o", bytes);
    EXPECT_EQ(inspection.format, "Mach-O arm64e (64 Bit)");
    EXPECT_EQ(findField(inspection.groups, "Mach-O Header/filetype")->value, "0x1 (MH_OBJECT)");
    const auto& slice = onlySlice(inspection);
    // cpuKind puts arm64e together with arm64, while the format text above keeps them apart.
    EXPECT_EQ(slice.cpuKind(), kx::MachOCPUKind::arm64);
    compareSymbolsWithNm(machOFixtures() / "arm64e.o", slice, false);
}

// Every prefix of a real image is read without a crash.
TEST(MachOFixtures, TruncationsAreReadWithoutCrash) {
    const auto bytes = kx::test::readFileBytes(machOFixtures() / "universal");
    // Single steps below 0x1100 cut the universal header, and whatever else lies there, at each
    // possible byte. Steps of 97 keep the rest of the file affordable.
    for (std::size_t n = 0; n <= bytes.size(); n += (n < 0x1100 ? 1 : 97)) {
        const auto inspection = kx::inspectExecutable(kx::ByteView(bytes.data(), n));
        if (inspection && inspection->executable) {
            for (const auto& slice : std::get<kx::MachOExecutable>(*inspection->executable).slices) {
                const kx::MachOAddressMap map(slice, inspection->fileSize);
                // The map may hold no run that reaches past the bytes given, even though the load
                // commands still state the full sizes.
                for (const auto& run : map.runs) EXPECT_LE(run.fileStart.value + run.region.size, n);
            }
        }
    }
}
