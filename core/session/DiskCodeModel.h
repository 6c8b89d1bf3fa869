#pragma once

#include "filesystems/EntryID.h"
#include "foundation/CancelFlag.h"
#include "foundation/Observable.h"
#include "session/BackgroundWork.h"
#include "session/CodePatch.h"
#include "session/CodeScreenState.h"
#include "session/CodeSearchEngine.h"
#include "session/CustomNamesStore.h"
#include "session/DiskAnalysisSettings.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kx {

class DiskSession;
struct DiskScreen;
struct ExecutableInspection;

// What the code screens of a disk window show: the analyzer of the
// executable at the session's root, the listing of the code screen on
// display with its annotations, the register panel's execution context, the
// call graph, the user's names, patches and the slice of a universal file.
// Owned by the session; main thread only, with the session's threading
// rules (session/DiskSession.h). The analyzer is built when the root
// changes, when a slice is chosen and when the names arrive; the getters
// below never start work.
class DiskCodeModel {
public:
    explicit DiskCodeModel(DiskSession& session);
    ~DiskCodeModel();
    DiskCodeModel(const DiskCodeModel&) = delete;
    DiskCodeModel& operator=(const DiskCodeModel&) = delete;

    using InstructionList = std::vector<std::shared_ptr<const DecodedInstruction>>;

    // The analyzer of the executable at the root with its current options;
    // none when the root is no executable or analysing it was refused.
    Observable<AnalyzerPtr> cachedAnalyzer;
    // Why the executable at the root is not analysed; cleared by the next build.
    Observable<std::optional<std::string>> codeAnalysisRefusal;

    // The code screen on display.
    Observable<InstructionList> disassemblyInstructions;
    Observable<PDBLoadState> pdbState;
    Observable<std::map<std::uint64_t, VirtualCall>> virtualCalls;
    Observable<std::map<std::uint64_t, std::string>> stringComments;
    Observable<std::map<std::uint64_t, std::uint64_t>> thunkTargets;
    // Write through setSelectedDisassemblyAddress, which also remembers it.
    Observable<std::optional<std::uint64_t>> selectedDisassemblyAddress;
    // The selection of every code screen shown, by its file offset.
    Observable<std::map<std::uint64_t, std::uint64_t>> disassemblySelectionMemory;

    // Register panel and call graph.
    Observable<ContextStatus> contextStatus;
    Observable<std::shared_ptr<const ExecutionContext>> executionContext;
    // Raised by every start or stop of an execution-context build.
    Observable<std::int64_t> contextGeneration{0};
    Observable<std::shared_ptr<const CallGraph>> callGraph;
    Observable<std::optional<std::int64_t>> callGraphBuildProgress;
    // The last build of the call-graph panel ended without a graph; cleared
    // by the next build and by a new analyzer.
    Observable<bool> callGraphBuildFailed{false};

    // The user's names: keys are offsets from customNamesImageBase; no
    // identity until the names file was read.
    Observable<std::map<std::uint64_t, std::string>> customNames;
    Observable<std::optional<std::string>> customNamesIdentity;
    Observable<std::uint64_t> customNamesImageBase{0};

    // Analysis switches, read from the settings when the session is made;
    // the setters below also write them back.
    Observable<bool> assumesInitialData;
    Observable<bool> tracksStack;
    Observable<bool> followsCallChain;
    Observable<RegisterAssumption> registerAssumption;
    Observable<bool> showsCallGraph;
    Observable<bool> callGraphDockBottom;
    Observable<bool> customNamesEnabled;

    // The universal file's slice whose analyzer is current; none for the
    // preferred slice.
    Observable<std::optional<std::int64_t>> selectedSliceOffset;
    // The address the code screen selects once its reload has arrived.
    Observable<std::optional<std::uint64_t>> pendingSelectionAfterReload;

    // Where the names file and the search engine of the analysis plug in.
    void setCustomNamesStore(std::shared_ptr<CustomNamesStore> store) { namesStore_ = std::move(store); }
    void setCodeSearchEngine(std::shared_ptr<const CodeSearchEngine> engine) { searchEngine_ = std::move(engine); }

    // ---- Analyzer
    AnalyzerPtr currentAnalyzer() const { return cachedAnalyzer.get(); }
    AnalyzerDisassembler currentDisassembler() const;
    // The slices of a universal Mach-O file at the root, in file order; else none.
    std::vector<MachOSlice> sliceMenuEntries() const;
    // The CPU name of the slice the cached analyzer reads; none unless Mach-O.
    std::optional<std::string> selectedSliceTitle() const;
    // Makes a slice of the root's universal file current and opens its entry.
    void selectSlice(const MachOSlice& slice);
    // Makes the slice of the root's universal file that holds the offset
    // current; the analyzer it replaces is kept for the titles of the
    // screens opened with it.
    void analyzerForOffset(std::int64_t offset);
    // The analyzer that holds the offset, current or kept, with the CPU name
    // of its slice when the file is universal.
    std::pair<AnalyzerPtr, std::optional<std::string>> sliceAnalyzerAndTitle(std::int64_t offset) const;
    // The name, after the entry-point prefix when it is the entry and
    // followed by the slice in parentheses when there is one.
    std::string codeScreenTitle(const std::string& name, const std::optional<std::string>& sliceTitle,
                                bool isEntryPoint) const;
    // A code screen is titled by the name at its offset; others keep theirs.
    std::string breadcrumbTitle(const DiskScreen& screen) const;
    // The bytes under the code changed (staged, discarded, dropped by the
    // lock or written): the executable's analysis starts again from them and
    // the code screen reloads, keeping its selection. Runs on every change of
    // the session's edit list.
    void refreshAnalysisAfterEdits();

    // ---- Code screens
    enum class GoToKind { address, fileOffset };
    GoToKind preferredGoToKind() const;
    // Names win over numbers; a file offset in code opens the code screen.
    bool goTo(const std::string& text, GoToKind kind);
    void showDisassembly(std::int64_t offset, const std::string& title);
    void openEntryPoint();
    void showEntryPointDisassembly();
    void disassembleBootCode(std::uint64_t offset, std::int64_t byteCount, const std::string& title);
    void showCodeAt(std::uint64_t address, const std::string& title);
    // A jump to a file offset from a code screen: code opens as code, else hex.
    void jumpWithinCode(std::uint64_t offset);
    std::optional<ExecutableModule> moduleAtSelection() const;
    void showDisassemblyAtAddress(std::int64_t moduleIndex);
    void leaveCodeScreens();
    void startDisassemblyLoad(std::uint64_t offset, std::int64_t byteCount, std::uint64_t loadAddress);
    void loadChosenPDB(const std::filesystem::path& file);
    void setSelectedDisassemblyAddress(std::optional<std::uint64_t> address);

    // ---- Execution context, call graph and analyzer options
    void buildExecutionContext();
    void cycleBranch(std::uint64_t address);
    void applyRegisterAssumption(RegisterAssumption value);
    void applyTracksStack(bool value);
    void applyBranchOverride(std::uint64_t address, std::optional<bool> taken);
    void buildCallGraph();
    // Stops a running execution-context build; shared with the build task.
    const std::shared_ptr<CancelFlag>& contextCancel() const { return contextCancel_; }

    void setAssumesInitialData(bool value);
    void setRegisterAssumption(RegisterAssumption value);
    void setTracksStack(bool value);
    void setFollowsCallChain(bool value);
    void setShowsCallGraph(bool value);
    void setCallGraphDockBottom(bool value);
    void setCustomNamesEnabled(bool value);

    // ---- Names
    struct RenameTarget {
        std::uint64_t address = 0;
        std::optional<std::string> name;
        bool isUserName = false;
        bool operator==(const RenameTarget&) const = default;
    };
    std::optional<RenameTarget> renameTarget(const DecodedInstruction& instruction) const;
    bool setCustomName(const std::optional<std::string>& name, std::uint64_t address);
    // Reads the names file of the executable in the background; done for
    // every analyzer built.
    void loadCustomNames(const ExecutableInspection& inspection);

    // ---- Search
    std::vector<CodeSearchHit> symbolSearchEntries(const std::string& query, std::int64_t limit);
    // A running string scan; destroying or cancelling it stops the scan and
    // drops its hits.
    class StringSearch {
    public:
        explicit StringSearch(std::shared_ptr<CancelFlag> stop) : stop_(std::move(stop)) {}
        ~StringSearch() { cancel(); }
        StringSearch(const StringSearch&) = delete;
        StringSearch& operator=(const StringSearch&) = delete;
        void cancel() { stop_->cancel(); }

    private:
        std::shared_ptr<CancelFlag> stop_;
    };
    // completion gets the hits on the main thread unless the search was
    // cancelled first; without a source or an analyzer it gets none at once.
    std::unique_ptr<StringSearch> runSearch(const std::string& query, std::int64_t limit,
                                            std::function<void(std::vector<CodeSearchHit>)> completion);

    // ---- Patches
    // The instruction the patch sheet replaces.
    struct PatchTarget {
        std::shared_ptr<const DecodedInstruction> instruction;
    };
    // The selected instruction of a disassembly screen while editing is
    // enabled and an assembler exists for the analyzer; else none.
    std::optional<PatchTarget> patchTargetForSelection() const;
    // ARM64 analyzers get the ARM64 assembler, x86 ones the x86 assembler
    // of their mode; none without an analyzer.
    std::unique_ptr<CodeAssembler> assemblerForCurrentAnalyzer(const PatchTarget& target) const;
    // The instruction's bytes and the nops after it that nothing refers to.
    std::int64_t patchCapacity(const PatchTarget& target) const;
    // Stages the bytes, nop-padded to the capacity, and shows the patched
    // code; false while editing is disabled or when the bytes do not fit.
    bool stagePatch(const PatchTarget& target, Bytes bytes, std::string fieldDescription);
    // Stages a replacement of a shown instruction, padded with nops to the
    // patch's capacity; false when the patch cannot take it.
    bool stagePatch(const CodePatch& patch, const DecodedInstruction& instruction, Bytes bytes,
                    std::string fieldDescription);

private:
    struct DisassemblyLoad;
    // Builds the analyzer for the root and slice now current, unless the
    // cached one is theirs already.
    void refreshAnalyzer();
    // The CPU name of the analyzer's slice when it reads a universal file.
    static std::optional<std::string> universalSliceTitle(const ExecutableAnalyzer& analyzer);
    // The first slice of the root's universal file that holds the offset.
    std::optional<MachOSlice> sliceHolding(std::int64_t offset) const;
    // Drops the code screens from the current one back to the last screen
    // of another kind, which becomes current; none left empties the history.
    void cutBackToLastNonCodeScreen();
    // Makes the slice holding the offset current and opens the code there;
    // false when the offset is no executable code of the analyzer.
    bool showCodeAtFileOffset(std::uint64_t offset, const std::string& title);
    void applyCustomNames(bool bump);
    void applyDisassemblyLoad(DisassemblyLoad load);
    void rememberDisassemblySelection();
    std::optional<std::uint64_t> rememberedDisassemblySelection() const;
    void finishContextBuild(const AnalyzerPtr& startedFrom, AnalyzerPtr updated,
                            std::optional<ExecutionContext> context);
    // Stores background work on the analyzer when it was started from the cached one.
    bool adoptAnalyzerWork(const AnalyzerPtr& startedFrom, AnalyzerPtr updated);
    void stopContextBuild();
    void forgetCallGraph();
    void changeAnalyzerOption(const std::function<AnalyzerPtr(const ExecutableAnalyzer&)>& change);
    void storeBuiltCallGraph(const AnalyzerPtr& builtFrom, std::shared_ptr<const CallGraph> graph, bool replace);

    DiskSession& session_;
    BackgroundWork<DiskCodeModel> background_;
    std::shared_ptr<CustomNamesStore> namesStore_;
    std::shared_ptr<const CodeSearchEngine> searchEngine_;
    std::shared_ptr<CancelFlag> contextCancel_ = std::make_shared<CancelFlag>();
    // The root node and slice the cached analyzer was built for.
    std::optional<EntryID> analyzerRootID_;
    std::optional<std::int64_t> analyzerSliceOffset_;
    // Analyzers of slices that were current before, by slice file offset,
    // for the titles of the screens opened with them.
    std::map<std::int64_t, AnalyzerPtr> sliceTitleAnalyzers_;
    bool pdbAttempted_ = false;
    std::int64_t disassemblyLoadRequestID_ = 0;
    std::int64_t customNamesLoadRequestID_ = 0;
    std::int64_t callGraphBuildID_ = 0;
    std::shared_ptr<const CodeSearchEngine::SymbolIndex> symbolSearchIndex_;
    std::int64_t symbolSearchIndexGeneration_ = -1;
    Subscription rootSubscription_;
    Subscription editsSubscription_;
};

} // namespace kx
