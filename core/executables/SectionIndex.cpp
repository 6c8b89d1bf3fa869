#include "executables/SectionIndex.h"

#include <algorithm>
#include <functional>
#include <queue>

namespace kx {

namespace {

// The range of a section in one space; empty when the section has none there.
// All inputs are 32-bit values, so the end cannot wrap.
std::pair<std::uint64_t, std::uint64_t> rangeOf(const ExecutableSection& s, SectionIndex::Space space) {
    using Space = SectionIndex::Space;
    switch (space) {
    case Space::rawRVA: return {s.rva, s.rva + s.rawSize};
    case Space::mappedRVA: return {s.rva, s.rva + std::max(s.virtualSize, s.rawSize)};
    case Space::executableRVA:
        if (!(s.characteristics & ExecutableSection::memExecute)) return {0, 0};
        return {s.rva, s.rva + std::max(s.virtualSize, s.rawSize)};
    case Space::fileOffset: return {s.rawOffset, s.rawOffset + s.rawSize};
    }
    return {0, 0};
}

} // namespace

SectionIndex::SectionIndex(const std::vector<ExecutableSection>& sections) : count_(sections.size()) {
    for (std::size_t k = 0; k < runs_.size(); ++k) runs_[k] = build(sections, static_cast<Space>(k));
}

std::vector<SectionIndex::Hit> SectionIndex::build(const std::vector<ExecutableSection>& sections, Space space) {
    struct Event {
        std::uint64_t position;
        std::size_t section;
        bool starts;
    };
    std::vector<Event> events;
    events.reserve(2 * sections.size());
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const auto [start, end] = rangeOf(sections[i], space);
        if (start >= end) continue;
        events.push_back({start, i, true});
        events.push_back({end, i, false});
    }
    std::sort(events.begin(), events.end(),
              [](const Event& a, const Event& b) { return a.position < b.position; });

    // Sweep: the owner of each stretch is the lowest table index among the
    // sections open there; closed sections leave the heap lazily.
    std::vector<Hit> runs;
    std::vector<bool> open(sections.size(), false);
    std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>> active;
    for (std::size_t e = 0; e < events.size();) {
        const std::uint64_t position = events[e].position;
        for (; e < events.size() && events[e].position == position; ++e) {
            open[events[e].section] = events[e].starts;
            if (events[e].starts) active.push(events[e].section);
        }
        while (!active.empty() && !open[active.top()]) active.pop();
        if (active.empty() || e == events.size()) continue;
        const std::size_t owner = active.top();
        const std::uint64_t next = events[e].position;
        if (!runs.empty() && runs.back().section == owner && runs.back().end == position)
            runs.back().end = next;
        else
            runs.push_back({owner, position, next});
    }
    return runs;
}

std::optional<SectionIndex::Hit> SectionIndex::find(Space space, std::uint64_t position) const {
    const auto& runs = runs_[static_cast<std::size_t>(space)];
    auto it = std::upper_bound(runs.begin(), runs.end(), position,
                               [](std::uint64_t p, const Hit& r) { return p < r.start; });
    if (it == runs.begin()) return std::nullopt;
    --it;
    if (position < it->end) return *it;
    return std::nullopt;
}

std::optional<SectionIndex::Hit> SectionIndex::scan(const std::vector<ExecutableSection>& sections, Space space,
                                                    std::uint64_t position) {
    for (std::size_t i = 0; i < sections.size(); ++i) {
        auto [start, end] = rangeOf(sections[i], space);
        if (position < start || position >= end) continue;
        // Earlier sections miss the position; those beside it cut the stretch.
        for (std::size_t j = 0; j < i; ++j) {
            const auto [otherStart, otherEnd] = rangeOf(sections[j], space);
            if (otherStart >= otherEnd) continue;
            if (otherEnd <= position) start = std::max(start, otherEnd);
            if (otherStart > position) end = std::min(end, otherStart);
        }
        return Hit{i, start, end};
    }
    return std::nullopt;
}

} // namespace kx
