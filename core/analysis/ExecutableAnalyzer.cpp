/*
 * Holds what the analyzers of different architectures share: address translation, name lookup and
 * the making of changed copies. Changes that affect analysis results go through changed, which
 * clones, applies the edit, drops the code flow and takes a new epoch; renaming only clones.
 * Queries that involve labels ask flowLabels each time and work without them when no flow has been
 * built. Custom names are kept apart from the flow and combined with it on each query.
 */
#include "analysis/ExecutableAnalyzer.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <limits>

namespace kx {

std::string hexAddressText(std::uint64_t address) {
    // Room for 16 digits. to_chars writes no terminator, so the string is built from the end
    // pointer; zero gives "0" and 0x401000 gives "401000".
    char text[17];
    const auto end = std::to_chars(text, text + sizeof text, address, 16).ptr;
    return std::string(text, end);
}

std::uint64_t ExecutableAnalyzer::nextEpoch() {
    static std::atomic<std::uint64_t> counter{0};
    // Counts from 1, so the member's initial 0 does not match a number handed out here. The atomic
    // increment keeps numbers distinct when several threads make analyzers.
    return ++counter;
}

ExecutableAnalyzer::ExecutableAnalyzer(std::shared_ptr<const ExecutableInspection> inspection,
                                       std::shared_ptr<const ExecutableAddressMap> addressMap)
    : inspection_(std::move(inspection)), addressMap_(std::move(addressMap)), epoch_(nextEpoch()) {
    // Set directly, as there is no flow to drop yet. Clones carry the settings along until one of
    // the with functions changes them.
    settings_.assumesInitialData = true;
    settings_.tracksStack = false;
    settings_.registerAssumption = RegisterAssumption::loader;
}

std::optional<std::uint64_t> ExecutableAnalyzer::virtualAddress(std::int64_t offset) const {
    if (offset < 0) return std::nullopt;
    const auto address = addressMap_->virtualAddress(FileOffset(static_cast<std::uint64_t>(offset)));
    if (!address) return std::nullopt;
    return address->value;
}

std::optional<std::int64_t> ExecutableAnalyzer::fileOffset(std::uint64_t address) const {
    const auto offset = addressMap_->fileOffset(VirtualAddress(address));
    if (!offset) return std::nullopt;
    constexpr std::uint64_t largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // Without the clamp, an offset of 0x8000000000000000 would turn negative in the cast.
    return static_cast<std::int64_t>(std::min(offset->value, largest));
}

bool ExecutableAnalyzer::isExecutableAddress(std::uint64_t address) const {
    // When the map has no answer for the address, it counts as not executable.
    return addressMap_->isExecutable(VirtualAddress(address)).value_or(false);
}

bool ExecutableAnalyzer::isMapped(std::uint64_t address) const {
    return addressMap_->isMapped(VirtualAddress(address));
}

std::optional<CodeLabel> ExecutableAnalyzer::label(std::uint64_t address) const {
    std::optional<CodeLabel> result;
    // Copies the label, so putting the custom name in below leaves the flow's own map as it was.
    // An address without a flow label still gets one from its custom name, with the last field
    // empty.
    if (const auto* labels = flowLabels())
        if (const auto it = labels->find(address); it != labels->end()) result = it->second;
    if (const auto name = customNames_.find(address); name != customNames_.end()) {
        if (result) result->name = name->second;
        else result = CodeLabel{address, name->second, {}};
    }
    return result;
}

std::string ExecutableAnalyzer::addressText(std::uint64_t address) const { return hexAddressText(address); }

AnalyzerPtr ExecutableAnalyzer::withDebugSymbols(std::shared_ptr<const DebugSymbols> symbols) const {
    // changed calls the function exactly once, so the pointer can be moved out of the parameter.
    return changed([&](ExecutableAnalyzer& a) { a.debugSymbols_ = std::move(symbols); });
}

AnalyzerPtr ExecutableAnalyzer::withCustomNames(std::map<std::uint64_t, std::string> names) const {
    // Avoids changed on purpose: names do not influence the flow, and label looks them up at query
    // time, so the flow already built stays valid. With a new epoch, a background build begun
    // before a rename would no longer match.
    auto copy = clone();
    copy->customNames_ = std::move(names);
    return copy;
}

AnalyzerPtr ExecutableAnalyzer::addingSeed(std::uint64_t address) const {
    // Only the copy gets the seed. Its flow is gone, so withCodeFlow has to run again before the
    // seed shows in the labels.
    return changed([&](ExecutableAnalyzer& a) { a.extraSeeds_.push_back(address); });
}

AnalyzerPtr ExecutableAnalyzer::addingSeeds(const std::vector<std::uint64_t>& addresses) const {
    return changed([&](ExecutableAnalyzer& a) {
        // Compares with the seeds of this analyzer: seeds {1} and addresses {1, 2} give {1, 2}.
        // Even when nothing is added, the result is a copy without a flow and with a new epoch.
        const std::vector<std::uint64_t> before = extraSeeds_;
        for (const std::uint64_t address : addresses)
            if (std::find(before.begin(), before.end(), address) == before.end()) a.extraSeeds_.push_back(address);
    });
}

AnalyzerPtr ExecutableAnalyzer::withAssumesInitialData(bool value) const {
    return changed([&](ExecutableAnalyzer& a) { a.settings_.assumesInitialData = value; });
}

AnalyzerPtr ExecutableAnalyzer::withRegisterAssumption(RegisterAssumption value) const {
    return changed([&](ExecutableAnalyzer& a) { a.settings_.registerAssumption = value; });
}

AnalyzerPtr ExecutableAnalyzer::withTracksStack(bool value) const {
    return changed([&](ExecutableAnalyzer& a) { a.settings_.tracksStack = value; });
}

AnalyzerPtr ExecutableAnalyzer::withBranchOverride(std::uint64_t address, std::optional<bool> taken) const {
    return changed([&](ExecutableAnalyzer& a) {
        // A value of false is an override too, forcing the branch not taken; only an absent value
        // erases the entry. Erasing an address that has none does nothing to the map.
        if (taken) a.settings_.branchOverrides[address] = *taken;
        else a.settings_.branchOverrides.erase(address);
    });
}

std::vector<std::pair<std::uint64_t, std::string>> ExecutableAnalyzer::commonSymbols() const {
    std::vector<std::pair<std::uint64_t, std::string>> symbols(customNames_.begin(), customNames_.end());
    symbols.insert(symbols.end(), inspection_->importsByAddress.begin(), inspection_->importsByAddress.end());
    symbols.insert(symbols.end(), inspection_->exportsByAddress.begin(), inspection_->exportsByAddress.end());
    if (const auto* labels = flowLabels())
        for (const auto& [address, label] : *labels) symbols.emplace_back(address, label.name);
    // An address may occur several times. A renamed label appears under its custom name and,
    // further down, under the name the flow gave it, so a search finds both.
    return symbols;
}

namespace {

std::optional<std::uint64_t> firstWithName(const std::map<std::uint64_t, std::string>& names,
                                           const std::string& name) {
    // The map is keyed by address, so a name needs a linear scan, and of equal names the lowest
    // address wins.
    for (const auto& [address, text] : names)
        if (text == name) return address;
    return std::nullopt;
}

} // namespace

std::optional<std::uint64_t> ExecutableAnalyzer::customNameAddress(const std::string& name) const {
    return firstWithName(customNames_, name);
}

std::optional<std::uint64_t> ExecutableAnalyzer::labelAddress(const std::string& name) const {
    if (const auto* labels = flowLabels())
        for (const auto& [address, label] : *labels)
            if (label.name == name) return address;
    return std::nullopt;
}

std::optional<std::uint64_t> ExecutableAnalyzer::importAddress(const std::string& name) const {
    // The colon keeps the match to the whole part after it: "open" finds "lib:open" but not
    // "lib:reopen".
    const std::string suffix = ":" + name;
    for (const auto& [address, text] : inspection_->importsByAddress)
        if (text == name || text.ends_with(suffix)) return address;
    return std::nullopt;
}

std::optional<std::uint64_t> ExecutableAnalyzer::exportAddress(const std::string& name) const {
    // Compares the full text, without the suffix match that importAddress allows.
    return firstWithName(inspection_->exportsByAddress, name);
}

} // namespace kx
