#include "analysis/CallGraphBuilder.h"

#include "foundation/ByteReaders.h"
#include "foundation/CheckedMath.h"
#include "foundation/ChunkedLog.h"
#include "isa/x86/X86InstructionDecoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>

namespace kx {

namespace {

// The visited set holds at most this many bits per file byte, however many
// ranges map onto the same bytes.
constexpr std::uint64_t visitedBitsPerFileByte = 4;

// Each range piece covers at least one byte; this bounds the pieces of a
// range split into many small file regions.
constexpr std::size_t maxRangePieces = 1 << 16;

// A set of addresses: a bit per address of the code ranges, a hash set for
// the rest. Large images put hundreds of thousands of functions in the
// ranges; their bits stay small and need no allocation per address.
class AddressSet {
public:
    explicit AddressSet(std::size_t words) : bits_(words, 0) {}

    bool insert(std::optional<std::uint64_t> bit, std::uint64_t address) {
        if (bit) {
            std::uint64_t& word = bits_[*bit / 64];
            const std::uint64_t mask = std::uint64_t(1) << (*bit % 64);
            if (word & mask) return false;
            word |= mask;
        } else if (!outside_.insert(address).second) {
            return false;
        }
        return true;
    }
    bool contains(std::optional<std::uint64_t> bit, std::uint64_t address) const {
        if (bit) return (bits_[*bit / 64] >> (*bit % 64)) & 1;
        return outside_.contains(address);
    }
    // The size of the union with a set of as many words.
    std::size_t unionSize(const AddressSet& other) const {
        std::size_t n = 0;
        for (std::size_t i = 0; i < bits_.size(); ++i) n += static_cast<std::size_t>(std::popcount(bits_[i] | other.bits_[i]));
        n += outside_.size();
        for (const std::uint64_t a : other.outside_) n += !outside_.contains(a);
        return n;
    }

    SortedAddresses toSet(const std::vector<CallGraphBuilder::CodeRange>& ranges) const {
        SortedAddresses out;
        out.insert(outside_.begin(), outside_.end());
        if (bits_.empty()) return out;
        for (const CallGraphBuilder::CodeRange& r : ranges) {
            const auto first = static_cast<std::uint64_t>(r.base);
            const std::uint64_t last = first + (r.high - r.low);
            for (std::uint64_t b = first; b < last;) {
                const std::uint64_t word = bits_[b / 64] >> (b % 64);
                if (!word) {
                    b = (b / 64 + 1) * 64;
                    continue;
                }
                b += static_cast<std::uint64_t>(std::countr_zero(word));
                if (b >= last) break;
                out.insert(r.low + (b - first));
                ++b;
            }
        }
        return out;
    }

private:
    LargeArray<std::uint64_t> bits_;
    std::unordered_set<std::uint64_t> outside_;
};

} // namespace

CallGraphBuilder::CallGraphBuilder(std::shared_ptr<const Bytes> bytes, std::shared_ptr<const X86AnalysisHost> host)
    : bytes_(std::move(bytes)), host_(std::move(host)) {
    buildRanges();
}

void CallGraphBuilder::buildRanges() {
    // A section's declared size may reach far beyond the file; only bytes the
    // file holds can be decoded, so only they get visited bits.
    const ExecutableAddressMap& map = host_->addressMap();
    const std::uint64_t fileSize = bytes_->size();
    const std::uint64_t budget = fileSize * visitedBitsPerFileByte;
    std::uint64_t total = 0;
    for (const auto& region : map.executableRanges()) {
        std::uint64_t address = region.base.value;
        const std::uint64_t end =
            region.size > std::numeric_limits<std::uint64_t>::max() - address ? std::numeric_limits<std::uint64_t>::max()
                                                                                : address + region.size;
        while (address < end) {
            const auto offset = map.fileOffset(VirtualAddress(address));
            if (!offset || offset->value >= fileSize) break;
            const std::uint64_t regionEnd = std::min(map.regionEnd(*offset).value_or(FileOffset(fileSize)).value, fileSize);
            if (regionEnd <= offset->value) break;
            if (total >= budget || ranges_.size() >= maxRangePieces) {
                rangesCapped_ = true;
                break;
            }
            const std::uint64_t count = std::min({end - address, regionEnd - offset->value, budget - total});
            ranges_.push_back({address, address + count, static_cast<std::int64_t>(total), offset->value});
            total += count;
            address += count;
        }
    }
    visited_.assign(total / 64 + 1, 0);

    byLow_.resize(ranges_.size());
    for (std::size_t i = 0; i < byLow_.size(); ++i) byLow_[i] = i;
    std::sort(byLow_.begin(), byLow_.end(), [&](std::size_t x, std::size_t y) { return ranges_[x].low < ranges_[y].low; });
    disjoint_ = true;
    for (std::size_t i = 1; i < byLow_.size(); ++i)
        if (ranges_[byLow_[i - 1]].high > ranges_[byLow_[i]].low) disjoint_ = false;
    if (!disjoint_) byLow_.clear();
}

bool CallGraphBuilder::isExecutable(std::uint64_t address) const { return host_->isExecutableAddress(address); }

std::optional<std::size_t> CallGraphBuilder::fileOffsetOf(std::uint64_t address) const {
    const auto offset = host_->addressMap().fileOffset(VirtualAddress(address));
    if (!offset || offset->value >= bytes_->size()) return std::nullopt;
    return static_cast<std::size_t>(offset->value);
}

const CallGraphBuilder::CodeRange* CallGraphBuilder::rangeOf(std::uint64_t address) const {
    if (lastRange_ < ranges_.size()) {
        const CodeRange& r = ranges_[lastRange_];
        if (address >= r.low && address < r.high) return &r;
    }
    if (disjoint_) {
        // At most one range holds the address: the last one starting at or below it.
        const auto it = std::upper_bound(byLow_.begin(), byLow_.end(), address,
                                         [&](std::uint64_t x, std::size_t i) { return x < ranges_[i].low; });
        if (it == byLow_.begin()) return nullptr;
        const std::size_t i = *std::prev(it);
        if (address >= ranges_[i].high) return nullptr;
        lastRange_ = i;
        return &ranges_[i];
    }
    for (std::size_t i = 0; i < ranges_.size(); ++i) {
        const CodeRange& r = ranges_[i];
        if (address >= r.low && address < r.high) {
            lastRange_ = i;
            return &r;
        }
    }
    return nullptr;
}

std::optional<std::uint64_t> CallGraphBuilder::bitOf(std::uint64_t address) const {
    if (!disjoint_) return std::nullopt;
    const CodeRange* r = rangeOf(address);
    if (!r) return std::nullopt;
    return static_cast<std::uint64_t>(r->base) + (address - r->low);
}

bool CallGraphBuilder::isVisited(std::uint64_t address) const {
    const CodeRange* r = rangeOf(address);
    if (!r) return false;
    const auto bit = static_cast<std::uint64_t>(r->base) + (address - r->low);
    return (visited_[bit / 64] >> (bit % 64)) & 1;
}

std::uint64_t CallGraphBuilder::followThunk(std::uint64_t target) const {
    if (!isExecutable(target)) return target;
    const auto offset = fileOffsetOf(target);
    if (!offset) return target;
    X86DecodedInstruction instruction;
    X86InstructionDecoder decoder(ByteView(*bytes_), *offset, target, host_->mode());
    if (!decoder.decode(instruction)) return target;
    constexpr std::size_t thunkJumpLength = 5;
    if (instruction.branchKind() == BranchKind::jump && !instruction.isIndirectBranch() &&
        instruction.length() == thunkJumpLength && instruction.directTarget() &&
        isExecutable(*instruction.directTarget()))
        return *instruction.directTarget();
    return target;
}

namespace {

// How many entries of a table an index may select: those below `entries`.
struct IndexBound {
    std::uint32_t entries = 0;
    std::int32_t reg = -1;  // none
};

// A mnemonic of up to eight letters as one number, so that the hints tell
// the few names they look for apart without comparing strings; longer names
// are none of them.
constexpr std::uint64_t packedName(std::string_view m) {
    if (m.size() > 8) return 0;
    std::uint64_t packed = 0;
    for (std::size_t i = 0; i < m.size(); ++i) packed |= std::uint64_t{static_cast<unsigned char>(m[i])} << (8 * i);
    return packed;
}

// The same for a decoded mnemonic, at the cost of one copy: the names looked
// for are two to six letters long.
std::uint64_t packedMnemonic(std::string_view m) {
    std::uint64_t packed = 0;
    switch (m.size()) {
    case 2: std::memcpy(&packed, m.data(), 2); break;
    case 3: std::memcpy(&packed, m.data(), 3); break;
    case 4: std::memcpy(&packed, m.data(), 4); break;
    case 5: std::memcpy(&packed, m.data(), 5); break;
    case 6: std::memcpy(&packed, m.data(), 6); break;
    default: break;
    }
    static_assert(std::endian::native == std::endian::little);
    return packed;
}

// What a path knows of registers, for the jump tables its indexed jumps
// read: an address a recent lea loaded, and a bound a recent cmp with an
// immediate and the conditional branch after it checked. Both are forgotten
// when the register is written, after a call, and a few instructions on.
class JumpTableHints {
public:
    // The bound that holds where a conditional branch goes, when it holds
    // there and not on the way on.
    // Inlined into the walk: it runs for every instruction.
    [[gnu::always_inline]] std::optional<IndexBound> step(const X86DecodedInstruction& instruction) {
        ++now_;
        const std::uint64_t m = packedMnemonic(instruction.mnemonic());
        if (instruction.branchKind() == BranchKind::jcc) {
            const auto compare = std::exchange(compare_, std::nullopt);
            return compare ? guard(m, *compare) : std::nullopt;
        }
        // A jump through a register reads it.
        if (instruction.branchKind() != BranchKind::none) return std::nullopt;
        const bool copies = m == kMov || m == kMovzx || m == kMovsxd;
        // Moves leave the flags of a cmp for the branch after them.
        if (!copies && m != kLea) compare_.reset();
        const auto& operands = instruction.operands();
        if (operands.empty()) return std::nullopt;
        const auto* reg = operands[0].as<X86Operand::Reg>();
        if (!reg || reg->number < 0 || reg->number >= registers) return std::nullopt;
        if (m == kCmp) {
            if (operands.size() >= 2)
                if (const auto* imm = operands[1].as<X86Operand::Imm>(); imm && imm->value >= 0)
                    compare_ = Compare{reg->number, static_cast<std::uint64_t>(imm->value)};
            return std::nullopt;
        }
        if (m == kTest || m == kPush) return std::nullopt;
        // A move onto itself (zero-extending a 32-bit index) keeps the value.
        if (m == kMov && operands.size() >= 2)
            if (const auto* from = operands[1].as<X86Operand::Reg>(); from && from->number == reg->number) return std::nullopt;
        address_[reg->number] = {};
        bound_[reg->number] = {};
        loaded_[reg->number].at = 0;
        // An entry of a table read into a register, for a jump through it (i686 at /Od).
        if (m == kMov && operands.size() >= 2 && reg->sizeBytes >= 4)
            if (const auto* mem = operands[1].as<X86Operand::Mem>())
                if (const auto table = tableOf(mem->operand))
                    loaded_[reg->number] = {table->table, table->entries, static_cast<std::uint64_t>(mem->operand.scale), now_};
        // A copy of a checked index into a full register (zero- or sign-extended) stays checked.
        if (copies && operands.size() >= 2 && reg->sizeBytes >= 4)
            if (const auto* from = operands[1].as<X86Operand::Reg>(); from && from->number >= 0 && from->number < registers)
                bound_[reg->number] = bound_[from->number];
        if (compare_ && compare_->reg == reg->number) compare_.reset();
        if (m == kLea && operands.size() >= 2)
            if (const auto* mem = operands[1].as<X86Operand::Mem>(); mem && mem->operand.resolvedAddress)
                address_[reg->number] = {*mem->operand.resolvedAddress, now_};
        return std::nullopt;
    }
    // A path that starts where a bounding branch went.
    void enter(const IndexBound& bound) {
        if (bound.reg >= 0 && bound.reg < registers) bound_[bound.reg] = {bound.entries, now_};
    }
    // Forgets every value without touching them: values made before are stale.
    void clear() {
        clearedAt_ = now_++;
        compare_.reset();
    }
    // A table of pointers the operand selects an entry of: [table + idx*scale] or [base +
    // idx*scale + disp] with the base loaded by lea; no entry count when no check bounds the index.
    struct Table {
        std::uint64_t table = 0;
        std::optional<std::uint64_t> entries;
    };
    std::optional<Table> tableOf(const X86MemoryOperand& mem) const {
        if (!mem.index || mem.isRipRelative) return std::nullopt;
        std::uint64_t table = static_cast<std::uint64_t>(mem.disp);
        if (mem.base) {
            const auto base = address(*mem.base);
            if (!base) return std::nullopt;
            table += *base;
        } else if (!mem.hasDisp) {
            return std::nullopt;
        }
        return Table{table, bound(*mem.index)};
    }
    // The table whose entry a register holds, read by a mov, and the scale of its index.
    std::optional<std::pair<Table, std::uint64_t>> loaded(int r) const {
        if (r < 0 || r >= registers || loaded_[r].at <= clearedAt_ || now_ - loaded_[r].at > lifetime) return std::nullopt;
        return std::pair(Table{loaded_[r].table, loaded_[r].entries}, loaded_[r].scale);
    }
    std::optional<std::uint64_t> address(int r) const { return fresh(address_, r); }
    // The number of entries the index may select.
    std::optional<std::uint64_t> bound(int r) const { return fresh(bound_, r); }

private:
    static constexpr int registers = 16;
    static constexpr std::uint64_t lifetime = 16;  // instructions
    static constexpr std::uint64_t kMov = packedName("mov"), kMovzx = packedName("movzx"),
                                   kMovsxd = packedName("movsxd"), kLea = packedName("lea"), kCmp = packedName("cmp"),
                                   kTest = packedName("test"), kPush = packedName("push");
    // Live while `at` lies after the last clear and within the lifetime.
    struct Value {
        std::uint64_t value = 0;
        std::uint64_t at = 0;
    };
    struct Compare {
        int reg = 0;
        std::uint64_t value = 0;
    };
    // After cmp idx, N a branch that skips the table when idx is above N
    // (ja, jg) leaves N + 1 entries, one that skips it at N or above (jnc,
    // jnl) N; one that goes to the table at N or below (jna, jng) or below N
    // (jc, jl) bounds its target's path instead, and the way on not at all.
    std::optional<IndexBound> guard(std::uint64_t m, const Compare& compare) {
        struct Guard {
            std::uint64_t name;
            bool toTable;
            bool withN;
        };
        static constexpr Guard guards[] = {
            {packedName("ja"), false, true},   {packedName("jg"), false, true}, {packedName("jnc"), false, false},
            {packedName("jnl"), false, false}, {packedName("jna"), true, true}, {packedName("jng"), true, true},
            {packedName("jc"), true, false},   {packedName("jl"), true, false}};
        const auto g = std::find_if(std::begin(guards), std::end(guards), [&](const Guard& x) { return x.name == m; });
        if (g == std::end(guards)) return std::nullopt;
        const std::uint64_t entries =
            std::min<std::uint64_t>(compare.value, CallGraphBuilder::maximumTableEntries) + (g->withN ? 1 : 0);
        if (g->toTable) return IndexBound{static_cast<std::uint32_t>(entries), compare.reg};
        bound_[compare.reg] = {entries, now_};
        return std::nullopt;
    }
    std::optional<std::uint64_t> fresh(const std::array<Value, registers>& values, int r) const {
        if (r < 0 || r >= registers || values[r].at <= clearedAt_ || now_ - values[r].at > lifetime) return std::nullopt;
        return values[r].value;
    }
    struct Loaded {
        std::uint64_t table = 0;
        std::optional<std::uint64_t> entries;
        std::uint64_t scale = 0;
        std::uint64_t at = 0;
    };
    std::array<Value, registers> address_{};
    std::array<Value, registers> bound_{};
    std::array<Loaded, registers> loaded_{};
    std::optional<Compare> compare_;
    std::uint64_t now_ = 1;
    std::uint64_t clearedAt_ = 0;
};

} // namespace

std::vector<std::uint64_t> CallGraphBuilder::tableEntries(std::uint64_t table, std::optional<std::uint64_t> entries) const {
    const ExecutableAddressMap& map = host_->addressMap();
    const ByteView bytes(*bytes_);
    const std::uint64_t width = host_->mode() == X86AddressMode::long64 ? 8 : 4;
    if (host_->mode() == X86AddressMode::protected32) table &= 0xFFFFFFFF;
    const std::uint64_t count = entries ? std::min(*entries, maximumTableEntries) : maximumUnboundedTableEntries;
    std::vector<std::uint64_t> found;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t slot = table + i * width;
        if (slot < table) break;
        const auto offset = map.fileOffset(VirtualAddress(slot));
        if (!offset || !host_->mayHoldPointer(slot) ||
            !map.containsFileRange(static_cast<std::int64_t>(offset->value), static_cast<std::int64_t>(width)) ||
            offset->value + width > bytes.size())
            break;
        const auto at = static_cast<std::int64_t>(offset->value);
        const std::uint64_t entry = width == 8 ? readUInt64LE(bytes, at) : readUInt32LE(bytes, at);
        if (!isExecutable(entry)) break;
        found.push_back(entry);
    }
    return found;
}

std::unordered_set<std::uint64_t> CallGraphBuilder::tableTargetsInCode() const {
    // The form Go writes for a switch: cmp idx, N; ja past; lea base, [rip + table];
    // jmp qword ptr [base + idx*8], found wherever it stands, reached or not.
    std::unordered_set<std::uint64_t> targets;
    if (host_->mode() != X86AddressMode::long64) return targets;
    const ByteView bytes(*bytes_);
    constexpr std::uint64_t leaLength = 7;
    for (const CodeRange& range : ranges_) {
        const std::uint64_t length = range.high - range.low;
        if (!rangeFits(range.fileStart, length, bytes.size()) || length < leaLength + 3) continue;
        const std::uint8_t* code = bytes.data() + range.fileStart;
        for (std::uint64_t o = leaLength; o + 2 < length; ++o) {
            // jmp [sib] with a scale of 8, maybe behind a REX prefix, right after a rip-relative lea.
            const void* found = std::memchr(code + o, 0xFF, length - 2 - o);
            if (!found) break;
            o = static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(found) - code);
            if (code[o + 1] != 0x24 || (code[o + 2] & 0xC0) != 0xC0) continue;
            const std::uint64_t jump = (code[o - 1] & 0xF0) == 0x40 ? o - 1 : o;
            if (jump < leaLength) continue;
            const std::uint64_t lea = jump - leaLength;
            if ((code[lea] & 0xF8) != 0x48 || code[lea + 1] != 0x8D || (code[lea + 2] & 0xC7) != 0x05) continue;
            // The compare and the ja before the lea, perhaps with a move between them: the
            // first start a few bytes back whose instructions end at the jump and bound its index.
            for (std::uint64_t before = 5; before <= 16 && before <= lea; ++before) {
                JumpTableHints hints;
                X86DecodedInstruction instruction;
                std::uint64_t at = lea - before;
                int decoded = 0;
                while (at < jump && decoded < 5) {
                    X86InstructionDecoder decoder(bytes, static_cast<std::size_t>(range.fileStart + at), range.low + at,
                                                  X86AddressMode::long64);
                    if (!decoder.decode(instruction)) break;
                    hints.step(instruction);
                    at += instruction.length();
                    ++decoded;
                }
                if (at != jump) continue;
                X86InstructionDecoder decoder(bytes, static_cast<std::size_t>(range.fileStart + jump), range.low + jump,
                                              X86AddressMode::long64);
                if (!decoder.decode(instruction) || instruction.branchKind() != BranchKind::jump || instruction.operands().empty())
                    continue;
                const auto* mem = instruction.operands()[0].as<X86Operand::Mem>();
                if (!mem || mem->operand.scale != 8) continue;
                const auto table = hints.tableOf(mem->operand);
                if (!table || !table->entries) continue;
                for (const std::uint64_t entry : tableEntries(table->table, table->entries)) targets.insert(entry);
                break;
            }
        }
    }
    return targets;
}

std::optional<CallGraph> CallGraphBuilder::run(const Progress& progress) {
    const DataCodePointers fromData = host_->dataCodePointers(ByteView(*bytes_));
    std::unordered_set<std::uint64_t> excluded;
    // A table entry in data is no function start, also where no walk reaches its function.
    if (!fromData.starts.empty()) {
        const auto inCode = tableTargetsInCode();
        for (const std::uint64_t s : fromData.starts)
            if (inCode.contains(s)) excluded.insert(s);
    }
    std::int64_t earlierCount = 0;
    for (int walks = 1;; ++walks) {
        std::unordered_set<std::uint64_t> tableTargets;
        auto graph = walk(fromData, excluded, progress, earlierCount, tableTargets);
        if (!graph || walks == maximumWalks) return graph;
        // A jump table's entry is a jump target of the function that reads
        // the table, no start of its own.
        bool again = false;
        for (const std::uint64_t s : fromData.starts)
            if (tableTargets.contains(s) && excluded.insert(s).second) again = true;
        if (!again) return graph;
        earlierCount += graph->instructionCount;
        std::fill(visited_.begin(), visited_.end(), 0);
    }
}

std::optional<CallGraph> CallGraphBuilder::walk(const DataCodePointers& fromData,
                                                const std::unordered_set<std::uint64_t>& excluded,
                                                const Progress& progress, std::int64_t earlierCount,
                                                std::unordered_set<std::uint64_t>& tableTargets) {
    struct WorkItem {
        std::uint64_t address;
        std::uint64_t function;
        IndexBound bound;
    };
    // Logged in chunks of large arrays, which map huge pages as they grow
    // where a vector's growth faults in fresh memory page by page, and copied
    // once into lists of their final size.
    ChunkedLog<CallGraph::Edge> edges;
    ChunkedLog<CallGraph::IndirectSite> indirectSites;
    const std::size_t words = disjoint_ ? visited_.size() : 0;
    AddressSet addressTaken(words);
    AddressSet functionStarts(words);
    std::int64_t count = 0;

    std::vector<std::uint64_t> seeds = host_->codeSeeds();
    const auto known = host_->knownFunctionStarts();
    seeds.reserve(seeds.size() + known.size() + fromData.starts.size());
    seeds.insert(seeds.end(), known.begin(), known.end());
    for (const std::uint64_t a : fromData.starts) {
        if (excluded.contains(a)) continue;
        seeds.push_back(a);
        addressTaken.insert(bitOf(a), a);
    }
    for (const std::uint64_t s : seeds) functionStarts.insert(bitOf(s), s);
    // The seeds are taken first, in order, then the addresses data holds
    // inside functions, charged to those, and then what was queued, in
    // order: the order of one list that starts with the seeds, without a
    // copy of them.
    std::size_t nextSeed = 0;
    std::size_t nextInside = 0;
    LargeArray<WorkItem> work;
    const std::uint64_t pointerWidth = host_->mode() == X86AddressMode::long64 ? 8 : 4;

    const ByteView bytes(*bytes_);
    const ExecutableAddressMap& map = host_->addressMap();
    const X86AddressMode mode = host_->mode();
    X86DecodedInstruction instruction;

    // An item at a decoded start would end at once.
    const auto queue = [&](std::uint64_t address, std::uint64_t function, IndexBound bound = {}) {
        if (!isVisited(address)) work.push_back({address, function, bound});
    };

    // The entries of the table an indexed jump reads are that function's
    // jump targets: as many as the bound checked before, else as long as they
    // point at code.
    const auto followTable = [&](const X86DecodedInstruction& jump, const JumpTableHints& hints, std::uint64_t function) {
        if (mode == X86AddressMode::real16 || jump.operands().empty()) return;
        std::optional<JumpTableHints::Table> found;
        if (const auto* mem = jump.operands()[0].as<X86Operand::Mem>()) {
            if (mem->operand.scale == static_cast<int>(pointerWidth)) found = hints.tableOf(mem->operand);
        } else if (const auto* reg = jump.operands()[0].as<X86Operand::Reg>()) {
            // jmp reg after mov reg, [table + idx*width].
            if (const auto loaded = hints.loaded(reg->number); loaded && loaded->second == pointerWidth) found = loaded->first;
        }
        if (!found) return;
        for (const std::uint64_t entry : tableEntries(found->table, found->entries)) {
            tableTargets.insert(entry);
            queue(entry, function);
        }
    };

    // One for the whole walk: each path starts it afresh.
    JumpTableHints hints;
    std::size_t position = 0;
    while (nextSeed < seeds.size() || nextInside < fromData.inside.size() || position < work.size()) {
        WorkItem item{};
        if (nextSeed < seeds.size()) {
            item = {seeds[nextSeed], seeds[nextSeed], {}};
            ++nextSeed;
        } else if (nextInside < fromData.inside.size()) {
            item = {fromData.inside[nextInside].address, fromData.inside[nextInside].function, {}};
            ++nextInside;
        } else {
            // Taken items are never read again; dropping them keeps the
            // list's memory small and warm.
            if (position >= 4096 && position * 2 >= work.size()) {
                work.erase(work.begin(), work.begin() + static_cast<std::ptrdiff_t>(position));
                position = 0;
            }
            item = work[position++];
        }
        if (!isExecutable(item.address)) continue;
        std::uint64_t a = item.address;
        hints.clear();
        hints.enter(item.bound);
        while (true) {
            // Inside a range the file offset follows from the range: its
            // bytes lie in one file region.
            const CodeRange* range = rangeOf(a);
            if (!range) break;
            const std::uint64_t bit = static_cast<std::uint64_t>(range->base) + (a - range->low);
            std::uint64_t& word = visited_[bit / 64];
            const std::uint64_t mask = std::uint64_t(1) << (bit % 64);
            if (word & mask) break;
            word |= mask;
            const std::uint64_t offset = range->fileStart + (a - range->low);
            X86InstructionDecoder decoder(bytes, static_cast<std::size_t>(offset), a, mode);
            if (!decoder.decode(instruction)) break;
            if (range->high - a < instruction.length() &&
                !map.containsFileRange(static_cast<std::int64_t>(offset), static_cast<std::int64_t>(instruction.length())))
                break;
            ++count;
            if (count % progressInterval == 0 && progress && !progress(earlierCount + count)) return std::nullopt;

            const bool isLea = instruction.mnemonic() == "lea";
            for (const X86Operand& operand : instruction.operands()) {
                std::optional<std::uint64_t> x;
                if (const auto* mem = operand.as<X86Operand::Mem>()) {
                    if (isLea) x = mem->operand.resolvedAddress;
                } else if (const auto* imm = operand.as<X86Operand::Imm>()) {
                    // A 4-byte immediate names an address below 4 GiB, never a sign-extended one.
                    if (imm->sizeBytes == 4) x = static_cast<std::uint32_t>(imm->value);
                    else if (imm->sizeBytes > 4) x = static_cast<std::uint64_t>(imm->value);
                }
                if (x && isExecutable(*x)) {
                    addressTaken.insert(bitOf(*x), *x);
                    queue(*x, *x);
                }
            }

            const auto boundAtTarget = hints.step(instruction);
            const std::uint64_t next = a + instruction.length();
            const auto target = instruction.directTarget();
            const bool direct = target && !instruction.isIndirectBranch();
            bool goOn = true;
            switch (instruction.branchKind()) {
            case BranchKind::none: break;
            case BranchKind::call:
                hints.clear();
                // Through a register or a memory slot, even one whose address is known.
                if (!direct) {
                    indirectSites.push_back({a, item.function});
                } else {
                    const std::uint64_t callee = followThunk(*target);
                    edges.push_back({a, item.function, callee, false});
                    functionStarts.insert(bitOf(callee), callee);
                    queue(callee, callee);
                }
                break;
            case BranchKind::jump: {
                goOn = false;
                if (!direct) {
                    followTable(instruction, hints, item.function);
                    break;
                }
                const auto bit = bitOf(*target);
                // A first instruction that jumps inside the function the tables bound is no tail jump.
                const bool leading = a == item.function && host_->boundingFunction(*target) != item.function;
                if (*target != item.function && (functionStarts.contains(bit, *target) || leading)) {
                    functionStarts.insert(bit, *target);
                    edges.push_back({a, item.function, *target, true});
                    queue(*target, *target);
                } else {
                    queue(*target, item.function);
                }
                break;
            }
            case BranchKind::jcc:
                if (direct) queue(*target, item.function, boundAtTarget.value_or(IndexBound{}));
                break;
            case BranchKind::ret: goOn = false; break;
            }
            if (!goOn || !isExecutable(next)) break;
            a = next;
        }
    }
    // Every function walked was queued as a seed, a callee, a tail jump's
    // target or an address taken, and all of those are starts or taken.
    const std::size_t walked = functionStarts.unionSize(addressTaken);
    return CallGraph(edges.toVector(), indirectSites.toVector(), addressTaken.toSet(ranges_),
                     functionStarts.toSet(ranges_), static_cast<std::int64_t>(walked), count);
}

} // namespace kx
