/*
 * Computes what is known of the machine state before an instruction by running one function's code
 * abstractly. A Run works in two phases that share its decodings: discover walks the reachable
 * code and collects join points, then execute carries states along the paths and merges them there
 * until nothing changes. The order matters, because execute must know every join point and whether
 * an unresolved jump exists before its first merge. stateBefore gets the flow through the cache,
 * takes the nearest anchor at or below the address and replays the instructions between them.
 */
#include "analysis/A64LocalFlow.h"

#include <limits>
#include <string>
#include <vector>

#include "analysis/A64CodeWords.h"
#include "analysis/A64FlowCache.h"
#include "analysis/A64FlowSource.h"
#include "isa/arm64/A64Disassembler.h"
#include "isa/arm64/A64InstructionSet.h"

namespace kx {

namespace {

struct Decoding {
    A64Decoded decoded;
    A64Disassembler::Flow flow;
};

// Keeps a + 4 from wrapping round to address 0 at the very top of the address space.
bool hasNext(std::uint64_t a) { return a <= std::numeric_limits<std::uint64_t>::max() - 4; }

// Gives nothing for a misaligned address, one that another function owns, or an unreadable word.
// This is what keeps a run inside its owner.
std::optional<A64Decoded> decodeOwned(const A64FlowSource& source, std::uint64_t address, std::uint64_t ownerStart) {
    if (address % 4 != 0 || source.owningFunction(address) != ownerStart) return std::nullopt;
    const std::optional<std::uint32_t> word = source.word(address);
    if (!word) return std::nullopt;
    return A64InstructionSet::decode(*word);
}

// One run's decodings, shared by both phases.
class Run {
public:
    Run(std::uint64_t start, std::uint64_t ownerStart, const std::unordered_set<std::uint64_t>& starts,
        const A64FlowSource& source)
        : start_(start), owner_(ownerStart), starts_(starts), source_(source),
          read_([&source](std::uint64_t a, int size) { return source.readImageInteger(a, size); }) {}

    // The returned pointer stays valid while more addresses are decoded, since an unordered_map
    // doesn't move its elements when it grows. Execute relies on this: it still uses d after
    // canMerge has decoded a branch target. Failures aren't cached and give null.
    const Decoding* decode(std::uint64_t address) {
        if (auto it = cache_.find(address); it != cache_.end()) return &it->second;
        const std::optional<A64Decoded> d = decodeOwned(source_, address, owner_);
        if (!d) return nullptr;
        const Decoding entry{*d, A64Disassembler::flow(d->word, *d->form, d->alias, address)};
        return &cache_.emplace(address, entry).first->second;
    }
    // The run's own start doesn't count, so a loop back to it is followed; reaching a different
    // start ends the path.
    bool isOtherStart(std::uint64_t address) const { return address != start_ && starts_.contains(address); }

    void discover(A64LocalFlow& out);
    void execute(A64LocalFlow& out);

private:
    void merge(A64LocalFlow& out, std::vector<std::uint64_t>& work, std::uint64_t target, const A64MachineState& state);
    // Being discovered isn't enough: discover records an address before it tries to decode it.
    bool canMerge(std::uint64_t t) { return discovered_.contains(t) && decode(t) && !isOtherStart(t); }

    std::uint64_t start_, owner_;
    const std::unordered_set<std::uint64_t>& starts_;
    const A64FlowSource& source_;
    A64MachineState::MemoryReader read_;
    std::unordered_map<std::uint64_t, Decoding> cache_;
    std::unordered_set<std::uint64_t> discovered_;
    bool unresolvedJump_ = false;
};

// Follows both sides of each conditional branch without judging the condition, so it may reach
// code that execute later finds dead.
void Run::discover(A64LocalFlow& out) {
    std::vector<std::uint64_t> work{start_};
    while (!work.empty()) {
        const std::uint64_t a = work.back();
        work.pop_back();
        // The insert doubles as the visited check, which ends loops in the code.
        if (!discovered_.insert(a).second) continue;
        const Decoding* d = decode(a);
        if (!d) continue;
        const bool nextOK = hasNext(a) && !isOtherStart(a + 4);
        const std::optional<std::uint64_t> t = d->flow.target;
        switch (d->flow.kind) {
        case BranchKind::none:
            if (a64StopsProcessor(d->decoded)) break;
            [[fallthrough]];
        // A call is taken to return, so the walk goes on behind it and never enters the callee.
        case BranchKind::call:
            if (nextOK) work.push_back(a + 4);
            break;
        case BranchKind::jump:
            // One such jump anywhere in the run weakens the state of every join point, see merge.
            if (!t || d->flow.isIndirect) unresolvedJump_ = true;
            else if (decode(*t) && !isOtherStart(*t)) {
                out.joinPoints.insert(*t);
                work.push_back(*t);
            }
            break;
        case BranchKind::jcc:
            if (t && decode(*t) && !isOtherStart(*t)) {
                out.joinPoints.insert(*t);
                work.push_back(*t);
            }
            // Pushed last, so the fall-through is walked first.
            if (nextOK) work.push_back(a + 4);
            break;
        case BranchKind::ret: break;
        }
    }
}

// Brings a state to a join point and queues the point only if that taught it something new.
void Run::merge(A64LocalFlow& out, std::vector<std::uint64_t>& work, std::uint64_t target,
                const A64MachineState& state) {
    A64MachineState incoming = state;
    if (unresolvedJump_) {
        // An indirect jump may enter any join point from anywhere.
        incoming = A64MachineState::init(source_.tracksStack());
        incoming.spDelta.reset();
        incoming.entryOf.clear();
    }
    auto it = out.anchors.find(target);
    // The first arrival is stored as it is; later ones are joined with it.
    if (it == out.anchors.end()) {
        out.anchors.emplace(target, std::move(incoming));
        work.push_back(target);
        return;
    }
    A64MachineState merged = it->second.join(incoming);
    // Without this stop a loop in the code would queue its own head forever.
    if (merged == it->second) return;
    it->second = std::move(merged);
    work.push_back(target);
}

// Each work item is an anchor, from which one straight path is run until it ends, leaves the
// function or meets a join point.
void Run::execute(A64LocalFlow& out) {
    out.anchors.emplace(start_, A64MachineState::init(source_.tracksStack()));
    std::vector<std::uint64_t> work{start_};
    while (!work.empty()) {
        const std::uint64_t a = work.back();
        work.pop_back();
        auto anchor = out.anchors.find(a);
        if (anchor == out.anchors.end()) continue;
        // A copy, so that running the path doesn't alter the anchor's stored state.
        A64MachineState state = anchor->second;
        std::uint64_t c = a;
        for (;;) {
            const Decoding* d = decode(c);
            if (!d) break;
            // Only executed addresses are covered; an arm ruled out by a decided branch stays out
            // unless another path reaches it.
            out.covered.insert(c);
            const A64Form& form = *d->decoded.form;
            const std::uint32_t word = d->decoded.word;
            const std::optional<std::uint64_t> t = d->flow.target;
            bool endPath = false;
            switch (d->flow.kind) {
            case BranchKind::none:
                if (a64StopsProcessor(d->decoded)) endPath = true;
                else state.execute(word, form, c, read_);
                break;
            case BranchKind::call: state.execute(word, form, c, read_); break;
            case BranchKind::jcc: {
                // Decided on the state before the branch; the branch itself changes nothing.
                std::optional<bool> taken = source_.branchOverride(c);
                // An override from the source takes precedence over what the state says of the
                // condition.
                if (!taken) taken = state.branchTaken(word, form);
                state.execute(word, form, c, read_);
                // Three outcomes: known false only falls through, known true only goes to the
                // target, and undecided does both. This break leaves the switch, not the path.
                if (taken == false) break;
                if (t && canMerge(*t)) merge(out, work, *t, state);
                endPath = taken == true;
                break;
            }
            case BranchKind::jump:
                state.execute(word, form, c, read_);
                // A target that can't be merged, such as another function's start in a tail call,
                // just ends the path.
                if (t && !d->flow.isIndirect && canMerge(*t)) merge(out, work, *t, state);
                endPath = true;
                break;
            case BranchKind::ret:
                state.execute(word, form, c, read_);
                endPath = true;
                break;
            }
            if (endPath || !hasNext(c)) break;
            c += 4;
            if (!decode(c) || isOtherStart(c)) break;
            // Falling into a join point counts as an arrival like a branch to it. The path stops
            // here and goes on from the anchor, with the merged state.
            if (out.joinPoints.contains(c)) {
                if (canMerge(c)) merge(out, work, c, state);
                break;
            }
        }
    }
}

} // namespace

A64LocalFlow A64LocalFlow::build(std::uint64_t start, std::uint64_t ownerStart,
                                 const std::unordered_set<std::uint64_t>& starts, const A64FlowSource& source) {
    A64LocalFlow out;
    Run run(start, ownerStart, starts, source);
    run.discover(out);
    run.execute(out);
    // Only the start and the join points keep their states.
    for (auto it = out.anchors.begin(); it != out.anchors.end();) {
        if (it->first == start || out.joinPoints.contains(it->first)) ++it;
        else it = out.anchors.erase(it);
    }
    return out;
}

// Returns the state before the instruction at address runs, or nothing if no function owns it or
// the run never reached it.
std::optional<A64MachineState> A64LocalFlow::stateBefore(std::uint64_t address, const A64FlowSource& source,
                                                        A64FlowCache& cache) {
    // An address inside an instruction counts as that instruction: 0x1006 becomes 0x1004.
    const std::uint64_t a = address & ~std::uint64_t(3);
    const std::optional<std::uint64_t> owner = source.owningFunction(a);
    if (!owner) return std::nullopt;
    const std::uint64_t w = *owner;
    const auto starts = cache.functionStarts([&source] { return source.computeFunctionStarts(); });
    // The nearest known start at or below the address that lies above the owner's start: a
    // function the code flow merged with its neighbour is run from the nearer start.
    std::uint64_t s = a;
    if (w < a) {
        while (!starts->contains(s)) {
            // Settles on the owner's start before a step could pass below it. With w at 0x1000, a
            // at 0x1008 and no start between, s goes to 0x1004 and then to 0x1000.
            if (s - w <= 4) {
                s = w;
                break;
            }
            s -= 4;
        }
    }
    const A64FlowCache::Flow flow = cache.flow(s, [&] { return build(s, w, *starts, source); });
    if (!flow->covered.contains(a)) return std::nullopt;
    // Steps back through covered words to the nearest anchor. A gap means the straight run up to a
    // is broken, so no state can be replayed across it.
    std::uint64_t p = a;
    while (!flow->anchors.contains(p)) {
        if (p <= s) return std::nullopt;
        p -= 4;
        if (!flow->covered.contains(p)) return std::nullopt;
    }
    A64MachineState state = flow->anchors.at(p);
    const A64MachineState::MemoryReader read = [&source](std::uint64_t at, int size) {
        return source.readImageInteger(at, size);
    };
    // Stops short of a itself: from an anchor at 0x1000 to 0x1008, the instructions at 0x1000 and
    // 0x1004 are executed. If a is an anchor, its stored state is the answer.
    while (p != a) {
        const std::optional<A64Decoded> d = decodeOwned(source, p, w);
        if (!d) return std::nullopt;
        state.execute(d->word, *d->form, p, read);
        p += 4;
        if (auto it = flow->anchors.find(p); it != flow->anchors.end()) state = it->second;
    }
    return state;
}

} // namespace kx
