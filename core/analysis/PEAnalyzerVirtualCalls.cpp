/*
 * Resolves C++ virtual calls to the functions they may reach, using the origins tracked by the
 * code flow together with the PDB. For each indirect call, virtualCalls traces the target back to
 * an object pointer in a frame slot, finds the class from that local's type and asks
 * slotCandidates for the functions in the slot. slotCandidates reads the slot from the vftables
 * through functionPointerAt. extraCallEdges then turns the candidates into call graph edges. The
 * code flow must exist first, and the helpers rely on virtualCalls having checked debugSymbols_.
 */
#include "analysis/PEAnalyzer.h"

#include "analysis/RTTIVTables.h"

#include <algorithm>
#include <set>
#include <unordered_map>

namespace kx {

// Dereferences debugSymbols_ without a test, so callers must make sure that the PDB is loaded.
std::optional<VirtualCall::Candidate> PEAnalyzer::functionPointerAt(std::uint64_t address,
                                                                    const AddressByteReader& reader) const {
    const std::size_t p = pe_->is64() ? 8 : 4;
    const auto bytes = reader(address, p);
    if (!bytes || bytes->size() != p) return std::nullopt;
    std::uint64_t pointer = 0;
    // Assembles a little-endian pointer from the last byte down: 78 56 34 12 becomes 0x12345678.
    // The loop tests i before decrementing it, so the unsigned index stops at 0 without wrapping.
    for (std::size_t i = p; i-- > 0;) pointer = pointer << 8 | (*bytes)[i];
    const auto relative = rules().rva(pointer);
    if (!relative || !isExecutableAddress(pointer)) return std::nullopt;
    std::uint32_t x = *relative;
    auto symbol = debugSymbols_->symbolAtRVA(x);
    if (symbol && symbol->kind == DebugSymbol::Kind::thunk && symbol->targetRVA) {
        // x moves along with the symbol, so the candidate carries the address of the function and
        // not that of the thunk. Two slots that reach one function through different thunks then
        // count as the same candidate.
        x = *symbol->targetRVA;
        symbol = debugSymbols_->symbolAtRVA(x);
    }
    if (!symbol || (symbol->kind != DebugSymbol::Kind::function && symbol->kind != DebugSymbol::Kind::publicFunction))
        return std::nullopt;
    return VirtualCall::Candidate{pe_->imageBase() + x, symbol->name};
}

std::vector<VirtualCall::Candidate> PEAnalyzer::slotCandidates(const std::string& className, std::int64_t slotOffset,
                                                               const AddressByteReader& reader) const {
    const std::uint64_t base = pe_->imageBase();
    const auto slot = [&](std::uint32_t vftable) {
        return functionPointerAt(base + static_cast<std::uint64_t>(slotOffset) + vftable, reader);
    };
    std::optional<VirtualCall::Candidate> own;
    // A class can have several vftables; the first whose slot leads to a known function supplies
    // the method name. If none does, there is nothing to match other classes against and the
    // result is empty.
    for (const std::uint32_t vftable : debugSymbols_->vftablesForClass(className))
        if ((own = slot(vftable))) break;
    if (!own) return {};

    const std::string method = RTTIVTables::lastNameComponent(own->name);
    // Starts with the class's own function, so a class that inherits it unchanged adds no second
    // entry.
    std::set<std::uint64_t> seen{own->address};
    std::vector<VirtualCall::Candidate> overrides;
    for (const DebugSymbols::Vftable& vftable : debugSymbols_->vftables()) {
        const auto candidate = slot(vftable.rva);
        if (!candidate || !seen.insert(candidate->address).second) continue;
        if (RTTIVTables::lastNameComponent(candidate->name) == method) overrides.push_back(*candidate);
    }
    // Sorting by name gives a steady order, and equal names keep the order of the PDB's vftables.
    // The class's own function is left out of the sort and put first below.
    std::stable_sort(overrides.begin(), overrides.end(),
                     [](const auto& a, const auto& b) { return a.name < b.name; });
    std::vector<VirtualCall::Candidate> candidates{std::move(*own)};
    candidates.insert(candidates.end(), overrides.begin(), overrides.end());
    return candidates;
}

std::map<std::uint64_t, VirtualCall> PEAnalyzer::virtualCalls(const std::vector<std::uint64_t>& addresses,
                                                              const AddressByteReader& reader) const {
    std::map<std::uint64_t, VirtualCall> result;
    if (!debugSymbols_ || !debugSymbols_->types() || !x86CodeFlow_ || !reader) return result;
    const TypeTable& types = *debugSymbols_->types();
    const ImageMemory* memory = x86CodeFlow_->imageMemory ? &*x86CodeFlow_->imageMemory : nullptr;
    std::unordered_map<std::string, std::vector<VirtualCall::Candidate>> cache;
    for (const std::uint64_t a : addresses) {
        const auto call = x86CodeFlow_->instructions.find(a);
        // Only calls through a register or through memory at an unknown address.
        if (!call || call->mnemonic() != "call" || call->directTarget()) continue;
        const auto state = x86CodeFlow_->machineState(a, mode());
        if (!state) continue;
        const auto origin = MachineState::callTargetOrigin(*call, mode(), memory, *state);
        // The target came from slot s of a table loaded from offset 0 of an
        // object whose pointer sits in a frame slot.
        if (!origin || origin->kind() != Origin::Kind::field) continue;
        // inner() may be followed only after the kind check, since other origins have no inner
        // pointer. For a PE32 object pointer at ebp-8 and a call through table offset 12, the
        // origin is field(field(local(5, -8), 0), 12): object is the local, and the slot offset is
        // 12, the fourth slot.
        const Origin& table = origin->inner();
        if (table.kind() != Origin::Kind::field || table.offset() != 0) continue;
        const Origin& object = table.inner();
        if (object.kind() != Origin::Kind::local) continue;
        const auto relative = rules().rva(a);
        if (!relative) continue;
        const auto function = debugSymbols_->symbolContaining(*relative);
        if (!function) continue;
        std::optional<DebugLocal> local;
        // Base register and offset must both match, as the same offset from another register is a
        // different slot.
        for (const DebugLocal& candidate : debugSymbols_->locals(*function))
            if (candidate.baseRegister == object.base() && candidate.frameOffset == object.offset()) {
                local = candidate;
                break;
            }
        if (!local) continue;
        const auto className = types.pointee(local->typeIndex);
        if (!className) continue;
        const std::int64_t slotOffset = origin->offset();
        // Calls to the same slot of the same class share one search over all vftables, for example
        // under "Shape#12".
        const std::string key = *className + "#" + std::to_string(slotOffset);
        auto cached = cache.find(key);
        if (cached == cache.end()) cached = cache.emplace(key, slotCandidates(*className, slotOffset, reader)).first;
        result[a] = VirtualCall{*className, slotOffset, cached->second};
    }
    return result;
}

// Needs x86CodeFlow_ to be set, as it is dereferenced without a test.
std::vector<CallGraph::Edge> PEAnalyzer::extraCallEdges(const CallGraph& graph, const AddressByteReader& reader) const {
    std::vector<std::uint64_t> sites;
    std::unordered_map<std::uint64_t, std::uint64_t> functionOfSite;
    for (const CallGraph::IndirectSite& site : graph.indirectSites) {
        if (!x86CodeFlow_->instructions.contains(site.site)) continue;
        sites.push_back(site.site);
        functionOfSite[site.site] = site.function;
    }
    std::vector<CallGraph::Edge> edges;
    // at() finds every site, because virtualCalls returns only addresses from the list it was
    // given. A call with three candidates yields three edges from the same site.
    for (const auto& [site, call] : virtualCalls(sites, reader))
        for (const VirtualCall::Candidate& candidate : call.candidates)
            edges.push_back({site, functionOfSite.at(site), candidate.address, false});
    return edges;
}

} // namespace kx
