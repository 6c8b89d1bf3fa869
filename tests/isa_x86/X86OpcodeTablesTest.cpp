/*
 * Checks the x86 opcode tables directly, without decoding any instruction bytes. Spot values pin
 * the numbering of the operand slots, since table entries refer to operands by slot index. Walks
 * over the maps then check the shape of their entries, and the 64-bit one-byte map is compared
 * with the legacy map it differs from. The last two tests compare the mnemonic choices stored in
 * an entry with x86MnemonicFromName, which works from the name itself, so both have to change
 * together.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "isa/x86/X86InstructionText.h"
#include "isa/x86/X86OpcodeTables.h"

using namespace kx;

TEST(X86OpcodeTables, operandSlots) {
    const auto& slots = x86OperandSlots();
    ASSERT_EQ(slots.size(), std::size_t(x86OperandSlotCount));
    EXPECT_EQ(slots[0], (X86OperandSlot{X86OperandType::type0, 0, 0, '0'}));
    EXPECT_EQ(slots[1], (X86OperandSlot{X86OperandType::type0, 0, 128, '0'}));
    EXPECT_EQ(slots[11], (X86OperandSlot{X86OperandType::typeE, 0, 0, 'v'}));
    EXPECT_EQ(slots[12], (X86OperandSlot{X86OperandType::typeE, 0, 128, 'v'}));
    EXPECT_EQ(slots[29], (X86OperandSlot{X86OperandType::typeJ, 0, 0, 'V'}));
    EXPECT_EQ(slots[45], (X86OperandSlot{X86OperandType::typeMR, 'd', 0, 'b'}));
    EXPECT_EQ(slots[61], (X86OperandSlot{X86OperandType::typeT, 0, 128, 'd'}));
    EXPECT_EQ(slots[89], (X86OperandSlot{X86OperandType::typeRXx, 0, 0, 'v'}));
    EXPECT_EQ(slots[105], (X86OperandSlot{X86OperandType::typeRx, 7, 128, 'v'}));
    EXPECT_EQ(slots[107], (X86OperandSlot{X86OperandType::typeRXx, 2, 0, 'w'}));
    EXPECT_EQ(slots[121], (X86OperandSlot{X86OperandType::typeSx, 5, 128, 'w'}));
    EXPECT_EQ(slots[130], (X86OperandSlot{X86OperandType::typeVx, 0, 0, 'o'}));
    EXPECT_EQ(slots[133], (X86OperandSlot{X86OperandType::typeRxM, 7, 64, 'b'}));
    // Two slot numbers may describe the same operand, so a slot index is not a unique key for an
    // operand description.
    EXPECT_EQ(slots[75], slots[122]);
    // An index past the table yields a default slot instead of reading out of bounds. Both the
    // first invalid index and 255 are tried.
    EXPECT_EQ(x86OperandSlot(x86OperandSlotCount), X86OperandSlot{});
    EXPECT_EQ(x86OperandSlot(255), X86OperandSlot{});
}

TEST(X86OpcodeTables, entriesAreWellFormed) {
    auto check = [](const X86RawInsn& e) {
        // Only three operand positions carry a slot index in these maps; the fourth has to stay 0.
        // Entries without a name are held to a kind of at most 5 instead of having their operand
        // indexes checked.
        EXPECT_EQ(e.ops[3], 0);
        if (e.hasName()) {
            for (int i = 0; i < 3; ++i) EXPECT_LT(e.ops[i], x86OperandSlotCount) << e.name;
        } else {
            EXPECT_LE(e.kind(), 5);
        }
    };
    for (const auto& e : x86OneByteMap()) check(e);
    for (const auto& m : x86ExtMaps()) for (const auto& e : m) check(e);
    for (const auto& m : x86ThreeByteMaps()) for (const auto& e : m) check(e);
    for (const auto& m : x86GroupMaps()) for (const auto& e : m) check(e);
    for (const auto& m : x86ModSplitMaps()) for (const auto& e : m) check(e);
    for (const auto& m : x87MemoryMaps()) for (const auto& e : m) check(e);
}

TEST(X86OpcodeTables, longModeMapIsBuiltOnceFromTheReplacements) {
    ASSERT_EQ(x86LongModeReplacements().size(), 40u);
    const X86OpcodeMap* seen[4] = {};
    std::thread threads[4];
    // Four threads ask for the map at once, and each writes its own element of seen, so the test
    // needs no lock. Equal addresses after the joins show that all of them were given the same map
    // object.
    for (int i = 0; i < 4; ++i) threads[i] = std::thread([&, i] { seen[i] = &x86LongModeOneByteMap(); });
    for (auto& t : threads) t.join();
    for (auto* p : seen) EXPECT_EQ(p, seen[0]);

    const auto& legacy = x86OneByteMap();
    const auto& longMode = x86LongModeOneByteMap();
    std::set<int> replaced;
    for (const auto& [op, e] : x86LongModeReplacements()) replaced.insert(op);
    // A set drops duplicates, so 40 distinct opcodes out of 40 replacements proves that no opcode
    // is replaced twice.
    EXPECT_EQ(replaced.size(), 40u);
    for (int op = 0; op < 256; ++op) {
        if (replaced.count(op)) continue;
        // A nameless entry has a null name, from which std::string must not be built, so "-"
        // stands in for it. Opcodes outside the replacement list must have the same name in both
        // maps.
        EXPECT_EQ(std::string(legacy[op].name ? legacy[op].name : "-"), std::string(longMode[op].name ? longMode[op].name : "-"));
    }
    EXPECT_STREQ(longMode[0x63].name, "movsxd");
    EXPECT_STREQ(legacy[0x63].name, "arpl");
    EXPECT_FALSE(longMode[0xC4].hasName());
    EXPECT_STREQ(legacy[0xC4].name, "les");
}

TEST(X86OpcodeTables, mendedEntries) {
    const auto& ext = x86ExtMaps()[0];
    EXPECT_STREQ(ext[0x0B].name, "ud2");
    EXPECT_EQ(ext[0x0B].ops[0], 0);
    EXPECT_STREQ(ext[0xB9].name, "ud1");
    EXPECT_EQ(x86OperandSlot(ext[0xB9].ops[0]).type, X86OperandType::typeG);
    EXPECT_EQ(x86OperandSlot(ext[0xB9].ops[1]).type, X86OperandType::typeE);
    const auto& g18 = x86GroupMaps()[18];
    EXPECT_STREQ(g18[1].name, "prefetcht0");
    EXPECT_STREQ(g18[2].name, "prefetcht1");
    EXPECT_STREQ(g18[3].name, "prefetcht2");
}

// The decoder picks mnemonics from what the tables worked out in advance; every
// pick must be what reading the name gives, for every operand, address and
// default operand size.
TEST(X86OpcodeTables, precomputedMnemonicsMatchTheNames) {
    // These two entries are listed by hand because they are reached through functions of their own
    // and not through the maps added below.
    std::vector<const X86RawInsn*> entries{&x86XchgR8Entry(), &x86PauseEntry()};
    // Stores addresses, not copies, so the maps must be returned by reference and stay alive until
    // the loop below has finished.
    const auto add = [&](const auto& map) { for (const auto& e : map) entries.push_back(&e); };
    add(x86OneByteMap());
    add(x86LongModeOneByteMap());
    for (const auto& m : x86ExtMaps()) add(m);
    for (const auto& m : x86ThreeByteMaps()) add(m);
    for (const auto& m : x86GroupMaps()) add(m);
    for (const auto& m : x86ModSplitMaps()) add(m);
    for (const auto& m : x87MemoryMaps()) add(m);
    for (const auto& m : x87RegisterMaps()) {
        for (const auto& r : m) {
            // An x87 register map element holds one single entry as well as a list of entries, so
            // both are collected.
            entries.push_back(&r.single);
            for (const auto& e : r.list) entries.push_back(&e);
        }
    }
    for (const X86RawInsn* e : entries) {
        if (!e->hasName()) continue;
        EXPECT_EQ(e->picks.showsOperandSize, x86NameShowsOperandSize(e->name)) << e->name;
        // Three values for each of operand size, address size and default size make 27
        // combinations per named entry.
        for (int size = 0; size < 3; ++size)
            for (int address = 0; address < 3; ++address)
                for (int defaultSize = 0; defaultSize < 3; ++defaultSize)
                    EXPECT_EQ(e->mnemonic(size, address, defaultSize), x86MnemonicFromName(e->name, size, address, defaultSize))
                        << e->name << " size " << size << " address " << address << " default " << defaultSize;
    }
}

// Names with blanks and an index past the list keep the reading rules: blanks
// trimmed, the last alternative as written.
TEST(X86OpcodeTables, mnemonicPicksOfUnusualNames) {
    struct Case {
        const char* name;
        int size, address, defaultSize;
    };
    const Case cases[] = {
        {"?a | b |c ", 1, 0, 1}, {"?a | b |c ", 2, 0, 1}, {"%x|y ", 2, 0, 1}, {"%x| y", 0, 0, 0},
        {"~*p|q|r", 0, 2, 0},    {"~plain", 2, 2, 2},     {"", 0, 0, 0},        {"^push|pushw|pushd|pushq", 0, 0, 1},
    };
    for (const Case& c : cases) {
        // Builds an entry by hand with picks computed from the same name. The expected text comes
        // from x86MnemonicFromName and is not written out, so this pins the agreement of the two
        // ways and not a literal result.
        const X86RawInsn e{c.name, {}, BranchKind::none, X86MnemonicPicks::of(c.name)};
        EXPECT_EQ(e.mnemonic(c.size, c.address, c.defaultSize), x86MnemonicFromName(c.name, c.size, c.address, c.defaultSize))
            << '"' << c.name << '"';
    }
}
