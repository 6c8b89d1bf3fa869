#pragma once

#include "executables/ExecutableSection.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kx {

// Point lookups over a PE section table: for a position, the first section
// in table order whose range holds it. Sections may overlap; the index is
// built once by a sweep and answered by binary search, so crafted tables of
// thousands of sections cost no more per lookup than real ones.
class SectionIndex {
public:
    enum class Space {
        rawRVA,        // [rva, rva + rawSize)
        mappedRVA,     // [rva, rva + max(virtualSize, rawSize))
        executableRVA, // as mappedRVA, memory-execute sections only
        fileOffset,    // [rawOffset, rawOffset + rawSize)
    };

    // The first section holding a position, with the stretch around the
    // position over which that section stays the answer.
    struct Hit {
        std::size_t section; // table index
        std::uint64_t start;
        std::uint64_t end; // exclusive
        bool operator==(const Hit&) const = default;
    };

    explicit SectionIndex(const std::vector<ExecutableSection>& sections);

    std::size_t sectionCount() const { return count_; }
    std::optional<Hit> find(Space space, std::uint64_t position) const;
    // The same answer by a walk over the table, for tables without an index.
    static std::optional<Hit> scan(const std::vector<ExecutableSection>& sections, Space space,
                                   std::uint64_t position);

private:
    // The stretches of one space as consecutive starts, each owned by a
    // section or by none (a gap); the last start ends the last stretch.
    // Twelve bytes a stretch, so a table of 65,535 sections stays small.
    struct Runs {
        static constexpr std::uint32_t none = UINT32_MAX;
        std::vector<std::uint64_t> starts;
        std::vector<std::uint32_t> owners; // one fewer than starts
        void add(std::uint64_t start, std::uint64_t end, std::uint32_t owner);
    };
    static Runs build(const std::vector<ExecutableSection>& sections, Space space);
    // Tables whose ranges come in ascending order without overlap, as
    // linkers write them, need no sweep.
    static bool buildInOrder(const std::vector<ExecutableSection>& sections, Space space, Runs& runs);

    std::array<Runs, 4> runs_;
    std::size_t count_ = 0;
};

} // namespace kx
