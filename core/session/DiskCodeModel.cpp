// Code screens of a disk window: the analyzer of the executable at the
// root, go-to, disassembly loads with their PDB lookup and annotations, and
// the remembered selection.
#include "session/DiskCodeModel.h"

#include "analysis/DisassemblyAnnotations.h"
#include "analysis/ExecutableAnalyzerFactory.h"
#include "analysis/ExecutableAnalyzerQueries.h"
#include "debuginfo/PDBLocator.h"
#include "partitions/DiskStructureAnalysis.h"
#include "session/DiskSession.h"
#include "session/DiskSessionCodeImage.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace kx {
namespace {

// The address at which a PC BIOS places a boot sector. Boot code is listed from here without
// asking an analyzer for a mapping.
constexpr std::uint64_t kBootCodeLoadAddress = 0x7C00;
// Limits a listing opened through showDisassembly; disassembleBootCode takes its length from the
// caller.
constexpr std::int64_t kMaxCodeScreenBytes = 4096;
constexpr std::uint16_t kMachineI386 = 0x14C;

std::string hexTitle(std::uint64_t value) {
    // "0x", at most 16 digits and the terminator need 19 bytes, so the buffer cannot overflow.
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

bool isCodeScreen(const DiskScreen& screen) {
    const auto kind = screen.kind.kindCase();
    return kind == DiskScreenKind::Case::disassembly || kind == DiskScreenKind::Case::hexJump;
}

// Spaces and tabs, not line breaks.
std::string trimmedBlanks(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    // Some other character exists once first is found, so the backward search succeeds too. For "
    // ab " first is 1 and last is 2, which gives a length of 2.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A hexadecimal number with an optional "0x" and trailing "h"; an optional
// "+", and "-" only before zero.
std::optional<std::uint64_t> parseGoToNumber(const std::string& trimmed) {
    std::string text = trimmed;
    // Lower case comes first so that "0X" and "H" are recognised below. The unsigned char
    // parameter matters because std::tolower is undefined for negative char values.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    // std::from_chars does not accept a "0x" prefix in base 16, so it is removed by hand. "0x1Fh"
    // becomes "1f" after both steps and yields 31.
    if (text.starts_with("0x")) text.erase(0, 2);
    if (text.ends_with('h')) text.pop_back();
    if (text.empty()) return std::nullopt;
    bool negative = false;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        text.erase(0, 1);
        if (text.empty()) return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    // A number beyond 64 bits reports an error, and a stray character leaves end short of the
    // text: "12g" stops at the g and is refused rather than read as 0x12.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (negative && value != 0) return std::nullopt;
    return value;
}

// Turns the listing of whichever disassembler the variant holds into one list of shared
// instructions. Each is copied with its concrete type, so the result does not depend on the
// listing, which ends with the visitor.
DiskCodeModel::InstructionList decode(const AnalyzerDisassembler& disassembler, ByteView bytes,
                                    std::uint64_t loadAddress) {
    DiskCodeModel::InstructionList instructions;
    std::visit(
        [&](const auto& d) {
            const auto listing = d.disassemble(bytes, loadAddress);
            instructions.reserve(listing.size());
            for (std::size_t i = 0; i < listing.size(); ++i) {
                using Instruction = std::decay_t<decltype(listing[i])>;
                instructions.push_back(std::make_shared<const Instruction>(listing[i]));
            }
        },
        disassembler);
    return instructions;
}

// The PDB lookup a load or a chosen file makes.
struct PDBLookup {
    std::vector<std::string> candidates;
    CodeViewInfo codeView;
    std::vector<ExecutableSection> sections;
    bool isX86 = false;

    // Uses nothing but the struct's own copies, so it can run on a background thread while the
    // model moves on to another analyzer.
    PDBLocator::Outcome locate() const {
        return PDBLocator::locate(candidates, {codeView.signature.begin(), codeView.signature.end()}, codeView.age,
                                  sections, isX86);
    }
};

// The analyzer's inspection must have a codeView, which is dereferenced unchecked here; both
// callers test for it first.
PDBLookup makeLookup(const ExecutableAnalyzer& analyzer, std::vector<std::string> candidates) {
    const auto& inspection = analyzer.inspection();
    // Null for an image that is not PE, in which case isX86 becomes false.
    const auto* pe = inspection.executable ? std::get_if<PEExecutable>(&*inspection.executable) : nullptr;
    return {std::move(candidates), *inspection.codeView, inspection.sections,
            pe && pe->coff.machine == kMachineI386};
}

// Translates a lookup result into the state on display. For a found PDB it reads the symbols
// inside the outcome, so call it before they are moved out.
PDBLoadState stateOfOutcome(const PDBLocator::Outcome& outcome) {
    switch (outcome.kind) {
    case PDBLocator::Outcome::Kind::found: {
        const auto& symbols = *outcome.symbols;
        return PDBLoadState::loaded(symbols.pdbFileName(), static_cast<std::int64_t>(symbols.symbols().size()),
                                    static_cast<std::int64_t>(symbols.lineRVA().size()));
    }
    case PDBLocator::Outcome::Kind::mismatch: return PDBLoadState::of(PDBLoadState::Case::mismatch);
    case PDBLocator::Outcome::Kind::notFound: break;
    }
    return PDBLoadState::notFound(outcome.failure);
}

} // namespace

// What one background load hands back to the model. The worker fills it without touching the
// model, and applyDisassemblyLoad then decides which parts are still wanted.
struct DiskCodeModel::DisassemblyLoad {
    std::int64_t requestID = 0;
    // The analyzer the load started from, and the one it brought up to date.
    AnalyzerPtr startedFrom;
    AnalyzerPtr analyzer;
    std::optional<PDBLoadState> pdb;  // when a lookup was made
    std::shared_ptr<const DebugSymbols> symbols;  // when it found the PDB
    InstructionList instructions;
    std::map<std::uint64_t, VirtualCall> virtualCalls;
    std::map<std::uint64_t, std::string> stringComments;
    std::map<std::uint64_t, std::uint64_t> thunkTargets;
};

// ---- Analyzer

DiskCodeModel::DiskCodeModel(DiskSession& session)
    : session_(session), background_(session.environment().executor, *this, session.stopFlag()) {
    // The options are in place before the subscriptions below are made, so a refresh triggered by
    // one of them builds its analyzer with the stored settings.
    const auto settings = DiskAnalysisSettings::read(session.environment().settings);
    assumesInitialData.set(settings.assumesInitialData);
    tracksStack.set(settings.tracksStack);
    followsCallChain.set(settings.followsCallChain);
    registerAssumption.set(settings.registerAssumption);
    showsCallGraph.set(settings.showsCallGraph);
    callGraphDockBottom.set(settings.callGraphDockBottom);
    customNamesEnabled.set(settings.customNamesEnabled);
    rootSubscription_ = session.rootNode.subscribe([this](const auto&) { refreshAnalyzer(); });
    // Staging, discarding, locking and writing all change the edit list: the
    // code on display is decoded again from the disk with what is staged now.
    editsSubscription_ = session.pendingEdits.subscribe([this](const auto&) { refreshAnalysisAfterEdits(); });
}

// contextCancel_ is used without a null check, so it must hold a flag for as long as the model
// lives.
DiskCodeModel::~DiskCodeModel() { contextCancel_->cancel(); }

// Brings the cached analyzer in line with the root node and the chosen slice. The pair of root id
// and slice offset tells whether work is needed: if neither changed, the analyzer and everything
// derived from it stay.
void DiskCodeModel::refreshAnalyzer() {
    const auto root = session_.rootNode.get();
    const auto* executable = root ? root->kind.as<DiskPartitionNodeKind::Executable>() : nullptr;
    if (!executable) {
        // Without an executable the state is cleared once; later notifications find no id and
        // return here.
        if (!analyzerRootID_) return;
        analyzerRootID_.reset();
        cachedAnalyzer.set(nullptr);
        codeAnalysisRefusal.set(std::nullopt);
        stopContextBuild();
        forgetCallGraph();
        return;
    }
    // The slice choice is dropped before the slice is looked up below. With the same root, another
    // slice offset falls through to a rebuild, while an equal one ends the call.
    if (analyzerRootID_ != root->id) {
        // A slice chosen in another tree means nothing in this one.
        selectedSliceOffset.set(std::nullopt);
        sliceTitleAnalyzers_.clear();
    } else if (analyzerSliceOffset_ == selectedSliceOffset.get()) {
        return;
    }

    AnalyzerPtr analyzer;
    // Whole-image work reads the executable in one request; a larger source
    // would be analysed from a cut-off image.
    const auto& open = session_.source.get();
    // Above the limit the analyzer stays null and the refusal text is set. The rest of the method
    // still runs, so nothing from the previous executable remains.
    if (open && open->totalByteCount() > static_cast<std::uint64_t>(kMaxAnalysedExecutableBytes)) {
        codeAnalysisRefusal.set(session_.environment().localizer.format("code_image_too_large", {session_.sourceTitle.get()}));
    } else {
        codeAnalysisRefusal.set(std::nullopt);
        std::optional<MachOSlice> slice;
        // If no entry matches the chosen offset, slice stays empty and the factory receives no
        // choice.
        for (const auto& entry : sliceMenuEntries())
            if (entry.fileOffset == selectedSliceOffset.get()) slice = entry;
        analyzer = makeExecutableAnalyzer(executable->inspection, slice);
    }
    // The factory gets no options, so the current ones are applied to its result. Each call
    // returns another analyzer instead of changing the one it is called on.
    if (analyzer)
        analyzer = analyzer->withAssumesInitialData(assumesInitialData.get())
                       ->withTracksStack(tracksStack.get())
                       ->withRegisterAssumption(registerAssumption.get());
    // Recorded for a null analyzer as well, so a refused executable is not tried again until the
    // root or the slice changes.
    analyzerRootID_ = root->id;
    analyzerSliceOffset_ = selectedSliceOffset.get();
    cachedAnalyzer.set(analyzer);
    loadCustomNames(executable->inspection);
    stopContextBuild();
    forgetCallGraph();
    // The earlier lookup belonged to the previous analyzer. Clearing the flag lets the next load
    // search for a PDB again.
    pdbAttempted_ = false;
    pdbState.set({});
}

// Without an analyzer the bytes are decoded as 16-bit real mode code, as startDisassemblyLoad also
// does.
AnalyzerDisassembler DiskCodeModel::currentDisassembler() const {
    if (const auto analyzer = currentAnalyzer()) return analyzer->disassembler();
    return RealMode16Disassembler();
}

std::vector<MachOSlice> DiskCodeModel::sliceMenuEntries() const {
    const auto& root = session_.rootNode.get();
    const auto* executable = root ? root->kind.as<DiskPartitionNodeKind::Executable>() : nullptr;
    if (!executable || !executable->inspection.executable) return {};
    const auto* file = std::get_if<MachOExecutable>(&*executable->inspection.executable);
    // An image that is not Mach-O, or not fat, yields an empty list, which leaves refreshAnalyzer
    // with no slice to match.
    return file && file->isFat ? file->slices : std::vector<MachOSlice>{};
}

// Opens a listing at a file offset. The analyzer is fetched after analyzerForOffset, so a switch
// made by that call is already in effect when the offset is mapped to an address.
void DiskCodeModel::showDisassembly(std::int64_t offset, const std::string& title) {
    analyzerForOffset(offset);
    const auto analyzer = currentAnalyzer();
    if (!analyzer || offset < 0) return;
    const auto loadAddress = analyzer->virtualAddress(offset);
    if (!loadAddress) return;
    const std::int64_t fileSize = analyzer->inspection().fileSize;
    // The listing ends at the region's end, the file's end or the size limit, whichever comes
    // first. With a file of 10000 bytes and a region ending at 9000, offset 8000 gives 1000 bytes
    // and offset 1000 gives 4096.
    std::int64_t end = fileSize;
    if (const auto regionEnd = analyzer->addressMap().regionEnd(FileOffset(static_cast<std::uint64_t>(offset))))
        end = static_cast<std::int64_t>(std::min<std::uint64_t>(regionEnd->value, static_cast<std::uint64_t>(fileSize)));
    const std::int64_t byteCount = std::min(end - offset, kMaxCodeScreenBytes);
    // An offset at or past the end leaves here, before the display mode and the history are
    // touched.
    if (byteCount < 1) return;
    session_.setDisplayMode(DisplayMode::structure);
    const auto start = static_cast<std::uint64_t>(offset);
    // The screen is pushed before the load starts because applyDisassemblyLoad looks up the
    // remembered selection through the current screen.
    session_.pushScreen(DiskScreen{EntryID::make(), title, {DiskScreenKind::Disassembly{start, byteCount, *loadAddress}}});
    session_.currentOffset.set(start);
    startDisassemblyLoad(start, byteCount, *loadAddress);
}

// ---- Openers

void DiskCodeModel::openEntryPoint() {
    // Goes back to the nearest disassembly at or before the current history entry, and opens the
    // entry point anew when there is none. Entries after the current one are not considered. An
    // empty history starts the loop at -1, so it does not run.
    const auto& screens = session_.history.get();
    for (auto index = std::min<std::int64_t>(session_.currentIndex.get(), std::int64_t(screens.size()) - 1); index >= 0; --index)
        if (screens[static_cast<std::size_t>(index)].kind.kindCase() == DiskScreenKind::Case::disassembly) {
            session_.selectHistoryEntry(index);
            return;
        }
    showEntryPointDisassembly();
}

void DiskCodeModel::showEntryPointDisassembly() {
    const auto analyzer = currentAnalyzer();
    if (!analyzer) return;
    const auto entry = analyzer->entryDisassembly();
    if (!entry) return;
    // The entry's own title is the fallback; a symbol name at that address replaces it.
    std::string title = entry->title;
    if (const auto address = analyzer->virtualAddress(entry->fileOffset))
        if (const auto name = analyzer->symbolName(*address))
            title = codeScreenTitle(*name, universalSliceTitle(*analyzer), true);
    showDisassembly(entry->fileOffset, title);
}

// Lists bytes with fixed addresses: the byte at offset is shown at 0x7C00, the next at 0x7C01.
// Offset and byteCount are taken as given, without the region and size limits of showDisassembly.
void DiskCodeModel::disassembleBootCode(std::uint64_t offset, std::int64_t byteCount, const std::string& title) {
    session_.setDisplayMode(DisplayMode::structure);
    session_.pushScreen(DiskScreen{EntryID::make(), title, {DiskScreenKind::Disassembly{offset, byteCount, kBootCodeLoadAddress}}});
    session_.currentOffset.set(offset);
    startDisassemblyLoad(offset, byteCount, kBootCodeLoadAddress);
}

void DiskCodeModel::showCodeAt(std::uint64_t address, const std::string& title) {
    const auto analyzer = currentAnalyzer();
    if (!analyzer) return;
    // An address with no bytes in the file, such as zero-filled memory, has no offset, and the
    // call then does nothing.
    const auto offset = analyzer->fileOffset(address);
    if (!offset) return;
    // Code opens as a listing; other mapped addresses are data and open as a hex jump.
    if (analyzer->isExecutableAddress(address)) {
        showDisassembly(*offset, title);
        return;
    }
    const auto start = static_cast<std::uint64_t>(*offset);
    session_.pushScreen(DiskScreen{EntryID::make(), title, {DiskScreenKind::HexJump{start, std::nullopt}}});
    session_.showHex(start, title, std::nullopt);
}

// Opens a listing if the offset maps to an executable address. On false no screen was pushed, so
// the caller can choose another view.
bool DiskCodeModel::showCodeAtFileOffset(std::uint64_t offset, const std::string& title) {
    // Larger values would turn negative in the signed cast below.
    if (offset > std::uint64_t(INT64_MAX)) return false;
    const auto at = static_cast<std::int64_t>(offset);
    analyzerForOffset(at);
    const auto analyzer = currentAnalyzer();
    const auto address = analyzer ? analyzer->virtualAddress(at) : std::nullopt;
    if (!address || !analyzer->isExecutableAddress(*address)) return false;
    showDisassembly(at, title);
    return true;
}

// Tries a listing first and falls back to hex, which also covers a source without an analyzer.
void DiskCodeModel::jumpWithinCode(std::uint64_t offset) {
    const std::string title = hexTitle(offset);
    if (showCodeAtFileOffset(offset, title)) return;
    session_.pushScreen(DiskScreen{EntryID::make(), title, {DiskScreenKind::HexJump{offset, std::nullopt}}});
    session_.showHex(offset, title, std::nullopt);
}

std::optional<ExecutableModule> DiskCodeModel::moduleAtSelection() const {
    const auto screen = session_.currentScreen();
    const auto& analyzer = cachedAnalyzer.get();
    if (!screen || !analyzer || screen->kind.kindCase() != DiskScreenKind::Case::disassembly) return std::nullopt;
    auto address = selectedDisassemblyAddress.get();
    // With nothing selected, the first instruction on display stands in for the selection. An
    // empty listing leaves no address and hence no module.
    if (!address && !disassemblyInstructions.get().empty()) address = disassemblyInstructions.get().front()->address();
    return address ? analyzer->module(*address) : std::nullopt;
}

// Takes the index of a module, not an address, and opens that module's first code. If the module
// has no code address or the address has no file offset, nothing happens.
void DiskCodeModel::showDisassemblyAtAddress(std::int64_t moduleIndex) {
    const auto analyzer = currentAnalyzer();
    if (!analyzer) return;
    const auto address = analyzer->moduleFirstCodeAddress(moduleIndex);
    const auto offset = address ? analyzer->fileOffset(*address) : std::nullopt;
    if (!offset) return;
    // The file offset serves as title unless a module with this index is found in the list.
    std::string title = hexTitle(static_cast<std::uint64_t>(*offset));
    for (const auto& module : analyzer->modules())
        if (module.index == moduleIndex) {
            title = module.name;
            break;
        }
    showDisassembly(*offset, title);
}

// Steps back to the nearest screen that is not code and leaves the history intact, unlike
// cutBackToLastNonCodeScreen. If every earlier screen is code, the current one stays.
void DiskCodeModel::leaveCodeScreens() {
    const auto screen = session_.currentScreen();
    if (!screen || !isCodeScreen(*screen)) return;
    const auto& screens = session_.history.get();
    for (auto index = session_.currentIndex.get(); index >= 0; --index)
        if (!isCodeScreen(screens[static_cast<std::size_t>(index)])) {
            session_.selectHistoryEntry(index);
            return;
        }
}

// Shortens the history itself: everything after the last non-code screen at or before the current
// one goes, including entries ahead of it. With a tree, a listing and a hex jump and index 2, keep
// falls to 0 and one screen is left.
void DiskCodeModel::cutBackToLastNonCodeScreen() {
    auto screens = session_.history.get();
    auto keep = std::min<std::int64_t>(session_.currentIndex.get(), std::int64_t(screens.size()) - 1);
    while (keep >= 0 && isCodeScreen(screens[static_cast<std::size_t>(keep)])) --keep;
    // When no screen qualifies, keep is -1: the history becomes empty and the current index is set
    // to -1.
    screens.resize(static_cast<std::size_t>(keep + 1));
    session_.history.set(std::move(screens));
    session_.currentIndex.set(keep);
}

// ---- Go-to

DiskCodeModel::GoToKind DiskCodeModel::preferredGoToKind() const {
    const auto screen = session_.currentScreen();
    return screen && screen->kind.kindCase() == DiskScreenKind::Case::disassembly && cachedAnalyzer.get()
               ? GoToKind::address
               : GoToKind::fileOffset;
}

// Resolves typed text to a place and opens it; false means nothing was opened. A symbol called
// "face" therefore leads to its own address, and 0xFACE is tried when no such name exists.
bool DiskCodeModel::goTo(const std::string& text, GoToKind kind) {
    const std::string trimmed = trimmedBlanks(text);
    const auto open = session_.source.get();
    if (trimmed.empty() || !open) return false;
    // Names win over numbers, whatever the kind.
    if (const auto analyzer = currentAnalyzer())
        if (const auto address = analyzer->addressForName(trimmed)) {
            showCodeAt(*address, trimmed);
            return true;
        }
    const auto value = parseGoToNumber(trimmed);
    if (!value) return false;
    const std::string title = hexTitle(*value);
    if (kind == GoToKind::address) {
        const auto analyzer = currentAnalyzer();
        // showCodeAt returns nothing, so an address outside the file is caught here to report the
        // failure to the caller.
        if (!analyzer || !analyzer->fileOffset(*value)) return false;
        showCodeAt(*value, title);
        return true;
    }
    // Offsets count from zero: in a source of 512 bytes 511 is the last one accepted.
    if (*value >= open->totalByteCount()) return false;
    if (!showCodeAtFileOffset(*value, title)) session_.jumpToOffset(*value);
    return true;
}

// ---- Disassembly loads

void DiskCodeModel::startDisassemblyLoad(std::uint64_t offset, std::int64_t byteCount, std::uint64_t loadAddress) {
    // Decodes and annotates a screen in the background. The calling thread picks the disassembler
    // and decides on a PDB lookup, the worker does the reading and analysis, and
    // applyDisassemblyLoad publishes the result.
    const auto open = session_.source.get();
    if (!open) return;
    session_.isLoading.set(true);
    // Numbers the loads so that a late one can be told apart. If load 4 finishes after load 5 has
    // started, its listing is not shown.
    const auto requestID = ++disassemblyLoadRequestID_;
    const auto analyzer = currentAnalyzer();
    const AnalyzerDisassembler disassembler =
        analyzer ? analyzer->disassemblerForAddress(loadAddress) : AnalyzerDisassembler(RealMode16Disassembler());

    std::optional<PDBLookup> lookup;
    // A lookup needs a CodeView record and an analyzer without symbols. The flag is set before the
    // worker starts, so a second load begun meanwhile does not search again.
    if (!pdbAttempted_ && analyzer && !analyzer->debugSymbols() && analyzer->inspection().codeView) {
        pdbAttempted_ = true;
        pdbState.set(PDBLoadState::of(PDBLoadState::Case::loading));
        const auto url = session_.sourceURL.get();
        lookup = makeLookup(*analyzer, PDBLocator::candidateURLs(url ? std::optional(url->string()) : std::nullopt,
                                                                 analyzer->inspection().codeView->pdbPath));
    }
    // The worker captures copies and no pointer to the model; the model is reached in the second
    // function, once the work is done.
    background_.run(
        [open, offset, byteCount, loadAddress, disassembler, analyzer, lookup, requestID](const CancelFlag&) {
            DisassemblyLoad load;
            load.requestID = requestID;
            // Both start as the same analyzer. The steps below replace load.analyzer, while
            // startedFrom keeps the original so that the model can tell what the work was based
            // on.
            load.startedFrom = load.analyzer = analyzer;
            // The source's bytes: a staged patch shows in the listing once it is applied.
            Bytes bytes = open->read(offset, byteCount);
            load.instructions = decode(disassembler, bytes, loadAddress);
            if (lookup) {
                auto outcome = lookup->locate();
                // The state is taken first because it counts the symbols that are moved out a few
                // lines below.
                load.pdb = stateOfOutcome(outcome);
                if (outcome.kind == PDBLocator::Outcome::Kind::found && load.analyzer) {
                    load.symbols = std::make_shared<const DebugSymbols>(std::move(*outcome.symbols));
                    load.analyzer = load.analyzer->withDebugSymbols(load.symbols);
                }
            }
            // Without an analyzer, as for plain boot code, the decoded instructions are the whole
            // result.
            if (!load.analyzer) return load;
            auto& current = load.analyzer;
            std::shared_ptr<const Bytes> image;
            if (current->supportsCodeFlow()) {
                // An analyzer that already has its code flow is reused, which spares reading the
                // image.
                if (!current->codeFlow()) {
                    image = readCodeImage(*open, *current);
                    current = current->withCodeFlow(image);
                }
                // If the flow did not reach this address, the start of its function is added as a
                // seed and the flow is computed again. A start that is already a seed had its
                // chance, so repeating the work would gain nothing.
                if (!current->codeFlow()->coveringInstruction(loadAddress))
                    if (const auto start = current->functionStart(loadAddress)) {
                        const auto& seeds = current->extraSeeds();
                        if (std::find(seeds.begin(), seeds.end(), *start) == seeds.end()) {
                            // The image is still unread if the flow existed beforehand; otherwise
                            // the copy read above serves again.
                            if (!image) image = readCodeImage(*open, *current);
                            current = current->addingSeed(*start)->withCodeFlow(image);
                        }
                    }
            }
            // Virtual calls are resolved with the PDB's symbols. Calls with a direct target are
            // left out because their destination is already known from the instruction.
            if (current->debugSymbols()) {
                std::vector<std::uint64_t> sites;
                for (const auto& instruction : load.instructions)
                    if (instruction->branchKind() == BranchKind::call && !instruction->directTarget())
                        sites.push_back(instruction->address());
                if (!sites.empty()) load.virtualCalls = current->virtualCalls(sites, mappedSourceReader(open, current));
            }
            // These pointers borrow from load.instructions, which has to keep its instructions
            // until both annotation calls are done.
            std::vector<const DecodedInstruction*> shown;
            shown.reserve(load.instructions.size());
            for (const auto& instruction : load.instructions) shown.push_back(instruction.get());
            // Made after the symbol and flow steps, so the annotations draw on the finished
            // analyzer.
            const ExecutableAnalyzerQueries queries(current);
            const ImageBytesReader read = [&open](std::int64_t offset, std::int64_t count) {
                // A negative offset yields no bytes; the cast would otherwise turn it into a huge
                // position.
                return offset < 0 ? Bytes() : open->read(static_cast<std::uint64_t>(offset), count);
            };
            load.stringComments = disassemblyStringComments(shown, read, queries);
            load.thunkTargets = disassemblyThunkTargets(shown, read, queries);
            return load;
        },
        [](DiskCodeModel& model, DisassemblyLoad load) { model.applyDisassemblyLoad(std::move(load)); });
}

// Works in two stages: the PDB state and the analyzer are taken from any load, then the listing
// and its annotations from the latest one.
void DiskCodeModel::applyDisassemblyLoad(DisassemblyLoad load) {
    if (load.pdb) {
        pdbState.set(*load.pdb);
        // The graph was made without these symbols, so it is dropped.
        if (load.pdb->state == PDBLoadState::Case::loaded) callGraph.set(nullptr);
    }
    // A load keeps its work on the analyzer even when its screen is gone.
    // The lookup runs once per analyzer, so a PDB found for older options of
    // the same executable still goes to the current one.
    const auto cached = cachedAnalyzer.get();
    // Compares the addresses of the inspections, not their contents, so it holds for analyzers
    // sharing one inspection object. startedFrom can be dereferenced because it is set whenever
    // load.analyzer is.
    if (load.analyzer && !adoptAnalyzerWork(load.startedFrom, load.analyzer) && load.symbols && cached &&
        !cached->debugSymbols() && &cached->inspection() == &load.startedFrom->inspection())
        cachedAnalyzer.set(cached->withDebugSymbols(load.symbols));
    // An outdated load leaves isLoading on, since the newer load is still due and will clear it.
    if (load.requestID != disassemblyLoadRequestID_) return;

    disassemblyInstructions.set(std::move(load.instructions));
    virtualCalls.set(std::move(load.virtualCalls));
    stringComments.set(std::move(load.stringComments));
    thunkTargets.set(std::move(load.thunkTargets));
    // A selection saved for a reload goes before the one remembered for this screen. Either is
    // dropped if no instruction on display starts at that address, as can happen when changed
    // bytes decode differently.
    std::optional<std::uint64_t> target = pendingSelectionAfterReload.get();
    if (!target) target = rememberedDisassemblySelection();
    const auto& shown = disassemblyInstructions.get();
    if (target && std::none_of(shown.begin(), shown.end(), [&](const auto& i) { return i->address() == *target; }))
        target.reset();
    setSelectedDisassemblyAddress(target);
    pendingSelectionAfterReload.set(std::nullopt);
    if (followsCallChain.get()) buildExecutionContext();
    // Raised after the listing, annotations and selection are set, so an observer of the counter
    // finds them complete.
    session_.loadGeneration.set(session_.loadGeneration.get() + 1);
    session_.isLoading.set(false);
}

// Checks one file picked by the user against the executable's CodeView record. A mismatch or
// failure changes the PDB state and leaves the analyzer and the listing alone.
void DiskCodeModel::loadChosenPDB(const std::filesystem::path& file) {
    const auto analyzer = currentAnalyzer();
    if (!analyzer || !analyzer->inspection().codeView) return;
    // Counts as the lookup for this analyzer, so a load started now does not begin its own search.
    pdbAttempted_ = true;
    pdbState.set(PDBLoadState::of(PDBLoadState::Case::loading));
    background_.run([lookup = makeLookup(*analyzer, {file.string()})](const CancelFlag&) { return lookup.locate(); },
                    [](DiskCodeModel& model, PDBLocator::Outcome outcome) {
                        if (outcome.kind != PDBLocator::Outcome::Kind::found) {
                            model.pdbState.set(stateOfOutcome(outcome));
                            return;
                        }
                        // Fetched again because the analyzer may have been replaced or removed
                        // while the file was read.
                        const auto current = model.currentAnalyzer();
                        if (!current) {
                            model.pdbState.set(PDBLoadState::of(PDBLoadState::Case::notFound));
                            return;
                        }
                        // Computed before the symbols are moved into the new analyzer, since it
                        // reads their name and counts.
                        const auto state = stateOfOutcome(outcome);
                        model.cachedAnalyzer.set(current->withDebugSymbols(
                            std::make_shared<const DebugSymbols>(std::move(*outcome.symbols))));
                        model.callGraph.set(nullptr);
                        model.pdbState.set(state);
                        // The listing on display was annotated without the symbols, so it is
                        // loaded again.
                        model.session_.reloadCurrentScreen();
                    });
}

void DiskCodeModel::refreshAnalysisAfterEdits() {
    const auto root = session_.rootNode.get();
    const auto analyzer = cachedAnalyzer.get();
    if (root && root->kind.as<DiskPartitionNodeKind::Executable>() && analyzer) {
        // A copy with an option set has no code flow: the next use reads the new bytes.
        cachedAnalyzer.set(analyzer->withTracksStack(tracksStack.get()));
        forgetCallGraph();
        stopContextBuild();
    }
    // Staging, discarding and applying all decode the listing again, boot code too.
    const auto screen = session_.currentScreen();
    if (!screen || screen->kind.kindCase() != DiskScreenKind::Case::disassembly) return;
    // The selection is read before the reload and passed on through pendingSelectionAfterReload,
    // which applyDisassemblyLoad prefers to the remembered address and then clears.
    const auto selected = selectedDisassemblyAddress.get();
    session_.reloadCurrentScreen();
    pendingSelectionAfterReload.set(selected);
}

// ---- Selection

void DiskCodeModel::setSelectedDisassemblyAddress(std::optional<std::uint64_t> address) {
    selectedDisassemblyAddress.set(address);
    // Runs after the new address is set, because it reads the address back from the property.
    rememberDisassemblySelection();
}

// The memory is keyed by the file offset at which a listing starts, so two history entries with
// the same start share one selection.
std::optional<std::uint64_t> DiskCodeModel::rememberedDisassemblySelection() const {
    const auto screen = session_.currentScreen();
    const auto* code = screen ? screen->kind.as<DiskScreenKind::Disassembly>() : nullptr;
    if (!code) return std::nullopt;
    const auto& memory = disassemblySelectionMemory.get();
    const auto found = memory.find(code->offset);
    return found == memory.end() ? std::nullopt : std::optional(found->second);
}

void DiskCodeModel::rememberDisassemblySelection() {
    const auto address = selectedDisassemblyAddress.get();
    const auto screen = session_.currentScreen();
    const auto* code = screen ? screen->kind.as<DiskScreenKind::Disassembly>() : nullptr;
    // Clearing the selection does not erase the remembered address, so returning to the screen can
    // restore it.
    if (!address || !code) return;
    auto memory = disassemblySelectionMemory.get();
    memory[code->offset] = *address;
    disassemblySelectionMemory.set(std::move(memory));
    if (const auto& analyzer = cachedAnalyzer.get()) {
        // An address that has no file offset leaves the current offset as it was.
        if (const auto offset = analyzer->fileOffset(*address)) session_.currentOffset.set(static_cast<std::uint64_t>(*offset));
    } else if (*address >= code->loadAddress && code->byteCount > 0 &&
               *address - code->loadAddress < static_cast<std::uint64_t>(code->byteCount)) {
        // Without an analyzer the offset follows from the distance to the load address: for a
        // listing at offset 512 loaded at 0x7C00, address 0x7C10 gives 528. The test for a lower
        // address comes before the subtraction, which would wrap around.
        session_.currentOffset.set(code->offset + (*address - code->loadAddress));
    }
}

} // namespace kx
