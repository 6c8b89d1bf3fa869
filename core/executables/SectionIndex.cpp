/*
 * Answers which section holds a position by flattening possibly overlapping ranges into sorted,
 * non-overlapping stretches, one set for each space. Construction tries a single pass in table
 * order and falls back to an event sweep when a range starts before the previous one ended.
 * Lookups then binary-search the stretches, while the static scan works straight from the
 * sections. In both, the lowest table index wins an overlap.
 */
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
    case Space::rawRVA: return {s.rva, std::uint64_t{s.rva} + s.rawSize};
    case Space::mappedRVA: return {s.rva, std::uint64_t{s.rva} + s.mappedSize()};
    case Space::executableRVA:
        // An empty range makes the callers' start >= end test drop the section from this space.
        if (!(s.characteristics & ExecutableSection::memExecute)) return {0, 0};
        return {s.rva, std::uint64_t{s.rva} + s.mappedSize()};
    case Space::fileOffset: return {s.rawOffset, s.rawEnd()};
    }
    return {0, 0};
}

} // namespace

SectionIndex::SectionIndex(const std::vector<ExecutableSection>& sections) : count_(sections.size()) {
    // The loop counter doubles as the Space value, so runs_ needs one element per enumerator, in
    // the same order.
    for (std::size_t k = 0; k < runs_.size(); ++k) runs_[k] = build(sections, static_cast<Space>(k));
}

// Calls must come in ascending order without overlap. Adding [0x1000, 0x2000) for 0 and [0x3000,
// 0x4000) for 1 leaves starts 0x1000, 0x2000, 0x3000, 0x4000 and owners 0, none, 1.
void SectionIndex::Runs::add(std::uint64_t start, std::uint64_t end, std::uint32_t owner) {
    if (!starts.empty() && starts.back() == start) {
        // Continues the stretch before when the owner stays.
        if (!owners.empty() && owners.back() == owner) {
            starts.back() = end;
            return;
        }
    } else {
        if (!starts.empty()) owners.push_back(none); // a gap since the last end
        starts.push_back(start);
    }
    owners.push_back(owner);
    starts.push_back(end);
}

bool SectionIndex::buildInOrder(const std::vector<ExecutableSection>& sections, Space space, Runs& runs) {
    std::uint64_t lastEnd = 0;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const auto [start, end] = rangeOf(sections[i], space);
        if (start >= end) continue;
        // Runs already added stay behind on failure, so the caller has to clear them before
        // sweeping.
        if (start < lastEnd) return false;
        runs.add(start, end, static_cast<std::uint32_t>(i));
        lastEnd = end;
    }
    return true;
}

SectionIndex::Runs SectionIndex::build(const std::vector<ExecutableSection>& sections, Space space) {
    Runs runs;
    // Room for the most stretches a sweep can make; pages are touched only as they fill.
    runs.starts.reserve(2 * sections.size() + 1);
    runs.owners.reserve(2 * sections.size());
    if (buildInOrder(sections, space, runs)) return runs;
    runs.starts.clear();
    runs.owners.clear();

    struct Event {
        std::uint64_t position;
        std::uint32_t section;
        bool starts;
    };
    std::vector<Event> events;
    events.reserve(2 * sections.size());
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const auto [start, end] = rangeOf(sections[i], space);
        if (start >= end) continue;
        events.push_back({start, static_cast<std::uint32_t>(i), true});
        events.push_back({end, static_cast<std::uint32_t>(i), false});
    }
    // Ties may sort in any order, because the sweep applies all events at one position before it
    // emits a stretch.
    std::sort(events.begin(), events.end(),
              [](const Event& a, const Event& b) { return a.position < b.position; });

    // Sweep: the owner of each stretch is the lowest table index among the
    // sections open there; closed sections leave the heap lazily.
    std::vector<bool> open(sections.size(), false);
    std::priority_queue<std::uint32_t, std::vector<std::uint32_t>, std::greater<>> active;
    for (std::size_t e = 0; e < events.size();) {
        const std::uint64_t position = events[e].position;
        for (; e < events.size() && events[e].position == position; ++e) {
            open[events[e].section] = events[e].starts;
            if (events[e].starts) active.push(events[e].section);
        }
        while (!active.empty() && !open[active.top()]) active.pop();
        // The second test also guards the read of events[e] below. With section 0 at [0x2000,
        // 0x3000) and section 1 at [0x1000, 0x4000), the stretches are owned by 1, 0 and 1, split
        // at 0x2000 and 0x3000.
        if (active.empty() || e == events.size()) continue;
        runs.add(position, events[e].position, active.top());
    }
    return runs;
}

std::optional<SectionIndex::Hit> SectionIndex::find(Space space, std::uint64_t position) const {
    const Runs& runs = runs_[static_cast<std::size_t>(space)];
    // Finds the first start above position, so a position equal to a boundary belongs to the
    // stretch beginning there. Reaching the end means the position is at or past the last
    // exclusive end, or that there are no runs.
    const auto after = std::upper_bound(runs.starts.begin(), runs.starts.end(), position);
    if (after == runs.starts.begin() || after == runs.starts.end()) return std::nullopt;
    const auto k = static_cast<std::size_t>(after - runs.starts.begin()) - 1;
    if (runs.owners[k] == Runs::none) return std::nullopt;
    return Hit{runs.owners[k], runs.starts[k], runs.starts[k + 1]};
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
            // Only lower indexes can cut the stretch, as later sections lose any overlap. In the
            // example above, position 0x3800 in section 1 gets its start raised to 0x3000, and
            // 0x1800 gets its end lowered to 0x2000.
            if (otherEnd <= position) start = std::max(start, otherEnd);
            if (otherStart > position) end = std::min(end, otherStart);
        }
        return Hit{i, start, end};
    }
    return std::nullopt;
}

} // namespace kx
