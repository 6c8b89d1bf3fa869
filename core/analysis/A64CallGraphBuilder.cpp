/*
 * Builds the call graph of an ARM64 image by decoding its code from seed addresses and following
 * the branches. Static helpers first list the file ranges where Mach-O or PE data may hold
 * pointers, and dataCodePointers turns these into code addresses that serve as further seeds. run
 * then repeats the walk, each time dropping the pointers that proved to be jump table entries,
 * until none drops out or the limit of walks is reached. All paths of a walk share one visited
 * map, which must be cleared between walks. The pointer filter and the bounding function are
 * consulted during the run, so they have to be set before it.
 */
#include "analysis/A64CallGraphBuilder.h"

#include "analysis/A64CodeWords.h"
#include "analysis/A64JumpTableHints.h"
#include "analysis/A64PageTable.h"
#include "analysis/PEFormatAnalyzer.h"
#include "executables/ExecutableAddressMap.h"
#include "executables/ExecutableSection.h"
#include "executables/MachOExecutable.h"
#include "foundation/ByteReaders.h"
#include "foundation/CheckedMath.h"
#include "isa/arm64/A64Disassembler.h"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_set>

namespace kx {

namespace {

// Mach-O flags of sections that hold machine code; a section with either one is left out of the
// data ranges.
constexpr std::uint32_t sectionAttributePureInstructions = 0x80000000;
constexpr std::uint32_t sectionAttributeSomeInstructions = 0x400;

// A data range from a hostile offset and size; nothing when the sum does not fit.
std::optional<A64CallGraphBuilder::DataRange> dataRange(std::uint64_t offset, std::uint64_t size) {
    const auto end = checkedAdd(offset, size);
    if (size == 0 || !end) return std::nullopt;
    // The end is exclusive: offset 0x100 with size 0x20 gives 0x100 to 0x120.
    return A64CallGraphBuilder::DataRange{offset, *end};
}

} // namespace

// The parameters are moved from, so slots_ is built from the members, which must therefore be
// declared before it. The visited map is sized by the slot count.
A64CallGraphBuilder::A64CallGraphBuilder(std::shared_ptr<const Bytes> bytes, std::shared_ptr<const ExecutableAddressMap> map)
    : bytes_(std::move(bytes)), map_(std::move(map)), slots_(A64CodeSlots::forImage(*map_, bytes_->size())),
      visited_(slots_.count) {}

// Only a definite true from the map counts as executable.
bool A64CallGraphBuilder::isExecutable(std::uint64_t address) const {
    return map_->isExecutable(VirtualAddress(address)) == true;
}

std::vector<A64CallGraphBuilder::DataRange> A64CallGraphBuilder::dataRangesMachO(const MachOSlice& slice) {
    std::vector<DataRange> ranges;
    for (const MachOSegment& segment : slice.segments)
        for (const MachOSection& section : segment.sections) {
            // The negative offset has to be refused before the cast below, which would turn it
            // into a huge unsigned one.
            if (!section.hasFileData() || section.fileOffset < 0 ||
                (section.flags & (sectionAttributePureInstructions | sectionAttributeSomeInstructions)))
                continue;
            if (const auto range = dataRange(static_cast<std::uint64_t>(section.fileOffset), section.size))
                ranges.push_back(*range);
        }
    return ranges;
}

// Finds the load command that locates dyld's rebase opcodes, then runs these with a current
// segment and offset as the only state. Each rebase adds one 8-byte range. Input that makes no
// sense ends the run, and the slots gathered up to then are still returned.
std::vector<A64CallGraphBuilder::DataRange> A64CallGraphBuilder::rebaseSlotsMachO(ByteView bytes, const MachOSlice& slice) {
    constexpr std::uint32_t dyldInfo = 0x22, dyldInfoOnly = 0x80000022;
    constexpr std::uint64_t pointerSize = 8;
    // A repeat count inside the opcodes can be far larger than the file, so the list needs a cap
    // of its own.
    constexpr std::size_t maximumSlots = 1 << 22;
    std::vector<DataRange> slots;
    // The header size, the little-endian reads and the pointer size below hold only for 64-bit
    // little-endian slices.
    if (!slice.is64 || slice.isBigEndian || slice.fileOffset < 0) return slots;
    const auto base = static_cast<std::uint64_t>(slice.fileOffset);
    // The 64-bit Mach-O header takes 32 bytes, with the number of load commands at 16 and their
    // total size at 20; the commands follow it directly.
    if (!rangeFits(base, 32, bytes.size())) return slots;
    const std::uint32_t count = readUInt32LE(bytes, static_cast<std::int64_t>(base + 16));
    const std::uint32_t commandBytes = readUInt32LE(bytes, static_cast<std::int64_t>(base + 20));
    std::uint64_t rebaseOffset = 0, rebaseSize = 0;
    for (std::uint64_t at = base + 32, i = 0; i < count && rangeFits(at, 16, bytes.size()) && at < base + 32 + commandBytes; ++i) {
        const std::uint32_t cmd = readUInt32LE(bytes, static_cast<std::int64_t>(at));
        const std::uint32_t size = readUInt32LE(bytes, static_cast<std::int64_t>(at + 4));
        if ((cmd == dyldInfo || cmd == dyldInfoOnly) && rangeFits(at, 16, bytes.size())) {
            // This offset counts from the start of the slice, hence the base added to it after the
            // loop.
            rebaseOffset = readUInt32LE(bytes, static_cast<std::int64_t>(at + 8));
            rebaseSize = readUInt32LE(bytes, static_cast<std::int64_t>(at + 12));
        }
        // Type and size alone take 8 bytes. A size of 0 would read the same command again until
        // the count ran out.
        if (size < 8) break;
        at += size;
    }
    const std::uint64_t start = base + rebaseOffset;
    if (rebaseSize == 0 || !rangeFits(start, rebaseSize, bytes.size())) return slots;
    const std::uint64_t end = start + rebaseSize;
    std::uint64_t position = start;
    // Reads a ULEB128 number at the shared position, seven bits per byte with the lowest first:
    // 0x88 0x01 is 8 + (1 << 7) = 136. Bits beyond 64 are dropped, and the end of the opcodes ends
    // the number.
    auto uleb = [&]() -> std::uint64_t {
        std::uint64_t value = 0;
        for (int shift = 0; position < end; shift += 7) {
            const std::uint8_t b = bytes[position++];
            if (shift < 64) value |= std::uint64_t(b & 0x7F) << shift;
            if (!(b & 0x80)) break;
        }
        return value;
    };
    std::optional<std::size_t> segment;
    std::uint64_t offset = 0;
    // A slot of the current segment with file bytes; the walk gives up on a wild one.
    auto rebase = [&]() {
        if (!segment || *segment >= slice.segments.size()) return false;
        const MachOSegment& s = slice.segments[*segment];
        // offset is compared with the file size before the subtraction, which could wrap
        // otherwise.
        if (s.fileOffset < 0 || offset > s.fileSize || s.fileSize - offset < pointerSize || slots.size() >= maximumSlots)
            return false;
        const std::uint64_t at = static_cast<std::uint64_t>(s.fileOffset) + offset;
        slots.push_back({at, at + pointerSize});
        return true;
    };
    while (position < end) {
        // The high four bits are the operation and the low four a small operand, so 0x53 rebases
        // three slots in a row.
        const std::uint8_t byte = bytes[position++];
        const std::uint8_t immediate = byte & 0x0F;
        bool ok = true;
        switch (byte & 0xF0) {
        case 0x00: return slots;                                             // done
        case 0x10: break;                                                    // type
        case 0x20: segment = immediate; offset = uleb(); break;              // segment and offset
        // The addition wraps, so a ULEB value close to 2^64 moves the offset backwards.
        case 0x30: offset += uleb(); break;                                  // add address
        case 0x40: offset += immediate * pointerSize; break;                 // add scaled
        case 0x50:                                                           // rebase n times
            for (int n = 0; n < immediate && ok; ++n, offset += pointerSize) ok = rebase();
            break;
        case 0x60: {                                                         // rebase uleb times
            const std::uint64_t times = uleb();
            for (std::uint64_t n = 0; n < times && ok; ++n, offset += pointerSize) ok = rebase();
            break;
        }
        // The slot is taken at the current offset first; the move then passes the slot itself and
        // the extra distance.
        case 0x70: ok = rebase(); offset += uleb() + pointerSize; break;     // rebase, add address
        case 0x80: {                                                         // rebase n times, skipping
            // The count comes before the skip in the stream, so the two reads must keep this
            // order. Three times with a skip of 8 takes slots at offset, offset + 16 and offset +
            // 32.
            const std::uint64_t times = uleb();
            const std::uint64_t skip = uleb();
            for (std::uint64_t n = 0; n < times && ok; ++n) {
                ok = rebase();
                offset += skip + pointerSize;
            }
            break;
        }
        // The operand length of an unknown opcode is unknown too, so nothing after it can be read.
        default: return slots;
        }
        if (!ok) return slots;
    }
    return slots;
}

std::vector<A64CallGraphBuilder::DataRange>
A64CallGraphBuilder::dataRangesPE(const std::vector<ExecutableSection>& sections,
                                  const std::optional<std::vector<std::uint32_t>>& pointerRelocations) {
    // As for x86: no code, resources, relocations or discardable (debug) sections.
    return PEFormatRules::pointerRanges(sections, pointerRelocations, 8);
}

// Joins the pointers given with those found by reading the ranges as 8-byte words, and returns
// them sorted without repeats.
std::vector<std::uint64_t> A64CallGraphBuilder::dataCodePointers(ByteView bytes, const std::vector<DataRange>& ranges,
                                                                 std::vector<std::uint64_t> found,
                                                                 const ExecutableAddressMap& map) {
    // A known pointer (a rebase or fixup target) to data is no code pointer.
    std::erase_if(found, [&](std::uint64_t v) { return map.isExecutable(VirtualAddress(v)) != true; });
    for (const auto& [start, end] : ranges) {
        // A range may claim more than the file holds; only the part inside the file is read.
        const std::uint64_t limit = std::min<std::uint64_t>(end, bytes.size());
        // Below the limit, so rounding up cannot wrap.
        if (start >= limit) continue;
        // Pointers are looked for at multiples of 8 in the file, so a range from 0x1003 is read
        // from 0x1008.
        for (std::uint64_t at = (start + 7) & ~std::uint64_t(7); rangeFits(at, 8, limit); at += 8) {
            const std::uint64_t v = readUInt64LE(bytes, static_cast<std::int64_t>(at));
            // Instructions are 4 bytes long and aligned, so any other value cannot be a code
            // address. A plain integer that passes these tests is taken for a pointer.
            if (v != 0 && v % 4 == 0 && map.isExecutable(VirtualAddress(v)) == true) found.push_back(v);
        }
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

// Walks the code until the pointers from data no longer include jump table entries. Only these
// pointers are ever dropped; the given seeds stay in each walk.
std::optional<CallGraph> A64CallGraphBuilder::run(const std::vector<std::uint64_t>& givenSeeds,
                                                  const std::vector<std::uint64_t>& fromData, const Progress& progress,
                                                  const std::vector<DataCodePointers::Inside>& insideFunctions) {
    std::vector<std::uint64_t> pointers = fromData;
    // A table entry in data is no function start, also where no walk reaches its function.
    if (!pointers.empty()) {
        const auto inCode = tableTargetsInCode(ByteView(*bytes_));
        std::erase_if(pointers, [&](std::uint64_t p) { return inCode.contains(p); });
    }
    // Carries the instructions of finished walks, so that the progress count goes on rising
    // instead of starting again.
    std::int64_t earlierCount = 0;
    for (int walks = 1;; ++walks) {
        std::unordered_set<std::uint64_t> tableTargets;
        auto graph = walk(givenSeeds, pointers, progress, insideFunctions, earlierCount, tableTargets);
        // An empty graph means that the progress callback stopped the walk, and this is passed on.
        if (!graph || walks == maximumWalks) return graph;
        // A jump table's entry is a jump target of the function that reads the table, no
        // start of its own.
        const std::size_t before = pointers.size();
        std::erase_if(pointers, [&](std::uint64_t p) { return tableTargets.contains(p); });
        // With the same pointers the next walk would give the same graph.
        if (pointers.size() == before) return graph;
        earlierCount += graph->instructionCount;
        // Without this the next walk would find its seeds already visited and stop at each of
        // them.
        std::fill(visited_.words.begin(), visited_.words.end(), 0);
    }
}

// Sweeps the executable ranges word by word, without following any flow, and collects the targets
// of each jump table found in front of an indirect branch.
std::unordered_set<std::uint64_t> A64CallGraphBuilder::tableTargetsInCode(ByteView image) {
    std::unordered_set<std::uint64_t> targets;
    for (const A64CodeSlots::Range& range : slots_.ranges) {
        const auto start = map_->fileOffset(VirtualAddress(range.lower));
        // A range that is not wholly inside the file is skipped, which lets the sweep read its
        // words without further checks.
        if (!start || !rangeFits(start->value, range.upper - range.lower, image.size())) continue;
        const std::uint8_t* code = image.data() + start->value;
        const auto wordAt = [&](std::uint64_t a) { return readUInt32LE(image, static_cast<std::int64_t>(start->value + (a - range.lower))); };
        for (std::uint64_t a = range.lower; a < range.upper; a += 4) {
            // The low byte of a BR's word is that of its register; most words fail this first.
            if ((code[a - range.lower + 3] & 0xFE) != 0xD6 || !A64JumpTableHints::isIndirectBranch(wordAt(a))) continue;
            constexpr std::uint64_t span = 4 * (A64JumpTableHints::window - 1);
            // The window ends at the branch and is cut short near the start of the range, where
            // the subtraction would leave it.
            const std::uint64_t first = a - range.lower > span ? a - span : range.lower;
            std::array<std::uint32_t, A64JumpTableHints::window> words{};
            std::size_t count = 0;
            for (std::uint64_t w = first; w <= a && count < words.size(); w += 4) words[count++] = wordAt(w);
            if (const auto table = hints_.tableAtEnd(words.data(), count, first, {}))
                for (const std::uint64_t target : a64JumpTableTargets(*table, *map_, image, mayHoldPointer_)) targets.insert(target);
        }
    }
    return targets;
}

// Looks for the table behind an indirect branch in the last words of the path that led to it; a
// word that cannot be read gives no table.
std::optional<A64JumpTable> A64CallGraphBuilder::tableOfBranch(ByteView image, std::uint64_t pathStart,
                                                              std::uint64_t branch, const A64JumpTableHints::Bound& entered) {
    // The path's straight-line words up to the branch, read again only at an indirect branch.
    constexpr std::uint64_t span = 4 * (A64JumpTableHints::window - 1);
    // Words before the path's start may never have run ahead of this branch, so the window does
    // not reach past it.
    const std::uint64_t first = branch - pathStart > span ? branch - span : pathStart;
    std::array<std::uint32_t, A64JumpTableHints::window> words{};
    std::size_t count = 0;
    for (std::uint64_t a = first; a <= branch && count < words.size(); a += 4) {
        const auto word = readA64WordAtAddress(*map_, image, a);
        if (!word) return std::nullopt;
        words[count++] = *word;
    }
    // The entry bound holds at the path's first word, so it is passed on only if the window begins
    // there.
    return hints_.tableAtEnd(words.data(), count, first, first == pathStart ? entered : A64JumpTableHints::Bound{});
}

// Works through a list of paths, each tied to the function it belongs to, and follows a path until
// its flow ends or it meets a word that is visited, unreadable or undecodable. Calls, tail jumps
// and addresses formed in code add paths for new functions. The targets of jump tables go out
// through tableTargets for run to compare.
std::optional<CallGraph> A64CallGraphBuilder::walk(const std::vector<std::uint64_t>& givenSeeds,
                                                   const std::vector<std::uint64_t>& fromData, const Progress& progress,
                                                   const std::vector<DataCodePointers::Inside>& insideFunctions,
                                                   std::int64_t earlierCount,
                                                   std::unordered_set<std::uint64_t>& tableTargets) {
    struct WorkItem {
        std::uint64_t address;
        std::uint64_t function;
    };
    // The bounds that hold where a path starts, by work-list position, ascending: few items
    // carry one, so the list itself stays small.
    std::vector<std::pair<std::size_t, A64JumpTableHints::Bound>> bounds;
    // One cursor is enough: the positions in bounds rise, and the work list is taken in the same
    // order.
    std::size_t nextBound = 0;
    std::vector<CallGraph::Edge> edges;
    std::vector<CallGraph::IndirectSite> indirectSites;
    std::unordered_set<std::uint64_t> addressTaken(fromData.begin(), fromData.end());
    // Functions for which at least one path was taken up; their number goes into the graph.
    std::unordered_set<std::uint64_t> walked;
    std::int64_t count = 0;

    std::vector<std::uint64_t> seeds = givenSeeds;
    seeds.insert(seeds.end(), fromData.begin(), fromData.end());
    std::unordered_set<std::uint64_t> functionStarts(seeds.begin(), seeds.end());
    std::vector<WorkItem> work;
    work.reserve(seeds.size());
    for (const std::uint64_t s : seeds) work.push_back({s, s});
    // These paths count towards their function, but their addresses do not become function starts.
    for (const auto& [address, function] : insideFunctions) work.push_back({address, function});

    const ByteView image(*bytes_);
    // The list grows inside the loop, so it is read by index and the item is copied; a push could
    // move the elements a reference points to.
    for (std::size_t position = 0; position < work.size(); ++position) {
        const WorkItem item = work[position];
        const bool bounded = nextBound < bounds.size() && bounds[nextBound].first == position;
        const A64JumpTableHints::Bound bound = bounded ? bounds[nextBound++].second : A64JumpTableHints::Bound{};
        walked.insert(item.function);
        if (item.address % 4 != 0) continue;
        // Starts empty for each path, as nothing is known about the registers on entry.
        A64PageTable pages;
        std::uint32_t previous = 0; // the word before on this path
        for (std::uint64_t a = item.address;; a += 4) {
            const auto slot = slots_.slot(a);
            if (!slot) break;
            const auto word = readA64WordAtAddress(*map_, image, a);
            // The first path to reach an instruction claims it for its function. Later ones stop
            // here, which also ends loops and keeps the count free of repeats.
            if (!word || !visited_.set(*slot)) break;
            const auto decoded = A64InstructionSet::decode(*word);
            if (!decoded) break;
            ++count;
            // The callback gets the total over all walks, and a false from it abandons the graph.
            if (count % progressInterval == 0 && progress && !progress(earlierCount + count)) return std::nullopt;
            const A64Disassembler::Flow flow = A64Disassembler::flow(*word, *decoded->form, decoded->alias, a);
            const auto t = flow.target;
            bool goOn = true;
            switch (flow.kind) {
            case BranchKind::none:
                // Execution does not go on past such an instruction, so what follows it may not be
                // code.
                if (a64StopsProcessor(*decoded)) {
                    goOn = false;
                    break;
                }
                if (const auto r = pages.dataReference(*decoded, t);
                    r && r->type == CodeXrefType::offset && isExecutable(r->address)) {
                    // An executable address formed in code may be called through a pointer. It is
                    // walked as a function of its own and recorded as taken, but not added to
                    // functionStarts.
                    addressTaken.insert(r->address);
                    work.push_back({r->address, r->address});
                }
                break;
            case BranchKind::call:
                // The callee may change registers, so page addresses from before the call no
                // longer hold.
                pages.clear();
                if (!t || flow.isIndirect) {
                    // The target is unknown, so just the place of the call and its function are
                    // recorded.
                    indirectSites.push_back({a, item.function});
                } else {
                    // The last member tells a call (false) from a tail jump (true). The path
                    // itself continues after the call.
                    edges.push_back({a, item.function, *t, false});
                    functionStarts.insert(*t);
                    work.push_back({*t, *t});
                }
                break;
            case BranchKind::jump:
                goOn = false;
                // The entries of a table an indexed branch reads are that function's jump targets.
                if (A64JumpTableHints::isIndirectBranch(*word))
                    if (const auto table = tableOfBranch(image, item.address, a, bound))
                        for (const std::uint64_t target : a64JumpTableTargets(*table, *map_, image, mayHoldPointer_)) {
                            // Recorded even if the target was decoded before, because run needs
                            // each entry to weed out the pointers.
                            tableTargets.insert(target);
                            // An entry already decoded would end at once.
                            if (const auto at = slots_.slot(target); at && !visited_.test(*at))
                                work.push_back({target, item.function});
                        }
                if (!t || flow.isIndirect) break;
                // A jump leaves the function if it goes to a start known by now, or if it is the
                // function's first instruction and its target is not bounded to the same function.
                // So a function at 0x1000 that opens with a jump to 0x2000 counts as a tail call
                // there. A jump back to the function's own start is a loop.
                if (*t != item.function &&
                    (functionStarts.contains(*t) ||
                     (a == item.function && !(boundingFunction_ && boundingFunction_(*t) == item.function)))) {
                    functionStarts.insert(*t);
                    edges.push_back({a, item.function, *t, true});
                    work.push_back({*t, *t});
                } else {
                    // An ordinary jump: the target stays with the current function.
                    work.push_back({*t, item.function});
                }
                break;
            case BranchKind::jcc:
                pages.clear();
                if (t) {
                    // A branch to a table after a compare bounds the index on the target's path.
                    if (a > item.address && A64JumpTableHints::mayBranchToTable(*word))
                        if (const auto b = A64JumpTableHints::boundAtTarget(previous, *word))
                            bounds.emplace_back(work.size(), *b);
                    // Has to come after the bounds entry, which took work.size() as the position
                    // of this very item. The path goes on with the fall-through case.
                    work.push_back({*t, item.function});
                }
                break;
            case BranchKind::ret: goOn = false; break;
            }
            if (!goOn) break;
            // Lets a conditional branch in the next word see the compare in front of it.
            previous = *word;
        }
    }
    return CallGraph(std::move(edges), std::move(indirectSites), SortedAddresses(addressTaken.begin(), addressTaken.end()),
                     SortedAddresses(functionStarts.begin(), functionStarts.end()),
                     static_cast<std::int64_t>(walked.size()), count);
}

} // namespace kx
