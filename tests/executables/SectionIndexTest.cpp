// The section index answers as a walk over the table does, also for
// overlapping, empty and executable-only sections.
#include "executables/SectionIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

TEST(SectionIndex, AgreesWithATableWalk) {
    using Space = kx::SectionIndex::Space;
    std::mt19937_64 random(19);
    for (int round = 0; round < 200; ++round) {
        std::vector<kx::ExecutableSection> sections(random() % 12);
        // Odd rounds lay the sections out in order, as linkers do, touching or with gaps.
        const bool inOrder = round % 2;
        std::uint64_t rva = 0, rawOffset = 0;
        for (auto& s : sections) {
            s.rva = inOrder ? rva + (random() % 2) * 0x80 : (random() % 16) * 0x100;
            s.virtualSize = (random() % 8) * 0x80;
            s.rawSize = (random() % 8) * 0x80;
            s.rawOffset = inOrder ? rawOffset + (random() % 2) * 0x80 : (random() % 16) * 0x100;
            s.characteristics = random() % 2 ? kx::ExecutableSection::memExecute : 0;
            rva = s.rva + std::max(s.virtualSize, s.rawSize);
            rawOffset = s.rawOffset + s.rawSize;
        }
        const kx::SectionIndex index(sections);
        for (const auto space : {Space::rawRVA, Space::mappedRVA, Space::executableRVA, Space::fileOffset})
            for (std::uint64_t p = 0; p < 0x1A00; p += 0x40) {
                SCOPED_TRACE(testing::Message() << "round " << round << " space " << static_cast<int>(space)
                                                << " position " << p);
                EXPECT_EQ(index.find(space, p), kx::SectionIndex::scan(sections, space, p));
            }
    }
}
