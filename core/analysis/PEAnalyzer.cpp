/*
 * Answers the x86 analyzer's questions about a PE image: names, locals, entry state, call cleanup
 * and labels. Names come from the shared PE rules first and then from vftables found through RTTI.
 * That vftable map is filled by prepareCodeFlow on the copy that receives the code flow, so it
 * stays null until then and each reader must allow for that. PDB answers need debugSymbols_, and
 * those about types also its type table; without them the methods return an empty or unknown
 * result. The callbacks given to the label naming and the call annotator lead back into this
 * analyzer.
 */
#include "analysis/PEAnalyzer.h"

#include "analysis/RTTIVTables.h"
#include "analysis/X86CodeFlowBuilder.h"
#include "analysis/X86LabelNaming.h"
#include "executables/PEAddressMap.h"

#include <algorithm>

namespace kx {

namespace {

constexpr int rcx = 1;
// On entry to a 32-bit function the return address takes offsets 0 to 3 from the stack pointer, so
// the first argument is at 4.
constexpr std::int64_t firstStackArgument = 4;
constexpr int peb32Size = 4;
constexpr std::uint8_t conventionNearC = 0x00;
constexpr std::uint8_t conventionFarC = 0x01;

// The calling convention byte of a procedure or member-function type.
std::optional<std::uint8_t> callingConvention(const TypeTable& types, std::uint32_t index) {
    auto record = types.record(index);
    if (!record || (record->leaf != TypeTable::lfProcedure && record->leaf != TypeTable::lfMFunction))
        return std::nullopt;
    // Return type; for member functions also the class and this types.
    record->reader.skip(record->leaf == TypeTable::lfMFunction ? 12 : 4);
    // The reader's failure flag is tested after the read, so a record too short for the skip or
    // the byte gives no convention, not a made-up one.
    const std::uint8_t convention = record->reader.readU8();
    if (record->reader.failed()) return std::nullopt;
    return convention;
}

} // namespace

// The base class is initialized before pe_, so imageBase() is read while pe still holds the image.
// Moving pe earlier would break the address map.
PEAnalyzer::PEAnalyzer(std::shared_ptr<const ExecutableInspection> inspection, PEExecutable pe)
    : X86ExecutableAnalyzer(inspection, std::make_shared<const PEAddressMap>(*inspection, VirtualAddress(pe.imageBase()))),
      pe_(std::make_shared<const PEExecutable>(std::move(pe))) {}

// Rule names win over RTTI names, so a custom or PDB name for a vftable hides the one derived from
// RTTI.
std::optional<std::string> PEAnalyzer::symbolName(std::uint64_t address) const {
    if (auto name = rules().plainSymbolName(address)) return name;
    if (rttiVTables_)
        if (const auto it = rttiVTables_->find(address); it != rttiVTables_->end()) return it->second;
    return std::nullopt;
}

std::optional<LocalVariableInfo> PEAnalyzer::localVariable(std::uint64_t function, std::int64_t frameOffset,
                                                           int baseRegister) const {
    // The PDB lookup works with RVAs, so a function address outside the 4 GB above the image base
    // has no locals.
    const auto relative = rules().rva(function);
    if (!relative || !debugSymbols_ || !debugSymbols_->types()) return std::nullopt;
    const auto local = debugSymbols_->localAt(*relative, baseRegister, frameOffset);
    if (!local) return std::nullopt;
    return LocalVariableInfo{local->name, debugSymbols_->types()->typeName(local->typeIndex), local->isParameter};
}

// The PDB and the exception table are asked first; the x86 base class decides only where they hold
// no function for the address.
std::optional<std::uint64_t> PEAnalyzer::owningFunction(std::uint64_t address) const {
    if (const auto start = rules().tableOwningFunction(address)) return start;
    return X86ExecutableAnalyzer::owningFunction(address);
}

std::optional<std::string> PEAnalyzer::referenceName(std::uint64_t address) const {
    if (!isMapped(address)) return std::nullopt;
    if (auto name = symbolName(address)) return name;
    // An executable address gets a label or nothing. Falling through to describe() would treat
    // code bytes as data.
    if (isExecutableAddress(address)) {
        if (auto found = label(address)) return std::move(found->name);
        return std::nullopt;
    }
    if (x86CodeFlow_ && x86CodeFlow_->imageMemory) return x86CodeFlow_->imageMemory->describe(address);
    return std::nullopt;
}

// Entries may repeat, since an export can also be the entry point or an extra seed.
std::vector<std::uint64_t> PEAnalyzer::codeSeeds() const {
    std::vector<std::uint64_t> seeds;
    if (const auto entry = entryPoint()) seeds.push_back(*entry);
    for (const auto& entry : inspection_->exportsByAddress) seeds.push_back(entry.first);
    seeds.insert(seeds.end(), extraSeeds_.begin(), extraSeeds_.end());
    return seeds;
}

MachineState PEAnalyzer::entryState() const {
    MachineState state = MachineState::init();
    switch (settings_.registerAssumption) {
    case RegisterAssumption::undefined: break;
    case RegisterAssumption::symbolicEntry: state.markCalleeSavedSymbolic(mode()); break;
    case RegisterAssumption::loader:
        if (pe_->is64()) {
            // The 64-bit case needs no stack tracking because the value sits in a register.
            state.origins[rcx] = Origin::symbol("PEB");
        } else if (settings_.tracksStack) {
            // Values that init() has already set are kept. With both at 0, stack offsets count
            // from the stack pointer at entry, which is what makes firstStackArgument the right
            // key below.
            if (!state.spDelta) state.spDelta = 0;
            if (!state.argumentBase) state.argumentBase = 0;
            StackValue peb;
            peb.origin = Origin::symbol("PEB");
            peb.size = peb32Size;
            state.stackMemory[firstStackArgument] = peb;
        }
        break;
    }
    return state;
}

// For PE32 the target must be direct and resolve to a typed PDB function. A C convention means the
// caller pops; for others the PDB's argument size is what the callee pops. Each gap on the way
// ends in unknown, not in a guessed stack change.
std::optional<CallCleanup> PEAnalyzer::callCleanup(const X86DecodedInstruction& call) const {
    if (pe_->is64()) return CallCleanup::callerPops();
    if (!debugSymbols_ || !debugSymbols_->types()) return CallCleanup::unknown();
    const auto target = call.directTarget();
    if (!target || call.isIndirectBranch()) return CallCleanup::unknown();
    auto relative = rules().rva(*target);
    if (!relative) return CallCleanup::unknown();
    auto symbol = debugSymbols_->symbolAtRVA(*relative);
    // Follows one thunk to its target, because the type is taken from a function symbol. A thunk
    // that leads to another thunk ends as unknown.
    if (symbol && symbol->kind == DebugSymbol::Kind::thunk && symbol->targetRVA)
        symbol = debugSymbols_->symbolAtRVA(*symbol->targetRVA);
    if (!symbol || symbol->kind != DebugSymbol::Kind::function || !symbol->typeIndex) return CallCleanup::unknown();
    const TypeTable& types = *debugSymbols_->types();
    const auto convention = callingConvention(types, *symbol->typeIndex);
    // An empty convention equals neither constant, so a type that can't be read goes on to the
    // argument size below.
    if (convention == conventionNearC || convention == conventionFarC) return CallCleanup::callerPops();
    if (const auto bytes = debugSymbols_->argumentStackBytes(*symbol))
        return CallCleanup::calleePops(static_cast<int>(std::min<std::int64_t>(*bytes, 1 << 20)));
    return CallCleanup::unknown();
}

// Returns a value on every path, which prepareCodeFlow relies on when it dereferences the result
// without a test.
std::optional<ImageMemory> PEAnalyzer::imageMemory(const std::shared_ptr<const Bytes>& bytes) const {
    std::unordered_map<std::uint64_t, std::string> imports(inspection_->importsByAddress.begin(),
                                                           inspection_->importsByAddress.end());
    return ImageMemory(bytes, pe_->imageBase(), inspection_->sections, inspection_->sizeOfHeaders, std::move(imports));
}

std::map<std::uint64_t, CodeLabel> PEAnalyzer::makeLabels(const X86CodeFlowBuilder& builder) const {
    X86LabelNaming naming;
    naming.entryPoint = entryPoint();
    // These callbacks hold this and builder by reference, so naming must not be used after the
    // call ends.
    naming.nameAt = [this, &builder](std::uint64_t address) {
        return rules().labelName(address, ByteView(*builder.bytes));
    };
    naming.firstInstruction = [this, &builder](std::uint64_t address) {
        return firstInstructionAt(address, ByteView(*builder.bytes));
    };
    naming.symbolOffset = [this](std::uint64_t address) { return rules().symbolOffset(address); };
    naming.addressText = hexAddressText;
    naming.debugFunctionStarts = rules().debugFunctionStarts();
    return naming.makeLabels(builder, *inspection_);
}

X86CallAnnotator PEAnalyzer::callAnnotator() const {
    X86CallAnnotator::PENames names;
    // The annotator receives raw pointers to the analyzer's address map, vftable names, custom
    // names and code flow. It must not outlive this analyzer or a replacement of those objects.
    names.addressMap = addressMap_.get();
    names.plainSymbolName = [this](std::uint64_t address) { return rules().plainSymbolName(address); };
    names.rttiVTables = rttiVTables_.get();
    names.customNames = &customNames_;
    names.localVariable = [this](std::uint64_t address, int base, std::int64_t offset) -> std::optional<std::string> {
        const auto function = owningFunction(address);
        if (!function) return std::nullopt;
        // The argument order differs: the callback takes base before offset, localVariable takes
        // offset before base. Both are integers, so a swap would still compile.
        auto local = localVariable(*function, offset, base);
        if (!local) return std::nullopt;
        return std::move(local->name);
    };
    return X86CallAnnotator(pe_->is64() ? X86CallAnnotator::Format::pe64 : X86CallAnnotator::Format::pe32,
                            inspection_->importsByAddress, x86CodeFlow_.get(), std::move(names));
}

// The cast is unchecked, so copy must be a PEAnalyzer. The search runs once: a copy that already
// has the map keeps it, even if the map is empty.
void PEAnalyzer::prepareCodeFlow(X86ExecutableAnalyzer& copy, const std::shared_ptr<const Bytes>& bytes) const {
    auto& pe = static_cast<PEAnalyzer&>(copy);
    if (pe.rttiVTables_) return;
    const auto memory = imageMemory(bytes);
    pe.rttiVTables_ = std::make_shared<const std::map<std::uint64_t, std::string>>(
        RTTIVTables::find(*memory, inspection_->sections, bytes->size(), pe_->is64()));
}

} // namespace kx
