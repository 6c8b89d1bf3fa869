// User names of code addresses: the session's copy of the names file and
// its hand-over to the analyzer.
#include "session/DiskCodeModel.h"

#include "codeviews/NameEditSheet.h"
#include "session/DiskSession.h"

#include <algorithm>

namespace kx {
namespace {

constexpr std::int64_t kNamesIdentityHeadBytes = 8192;

} // namespace

// The names file is found and read in the background; until its names
// arrive there is no identity, so nothing can be named into a file that
// another source's names would then replace.
void DiskCodeModel::loadCustomNames(const ExecutableInspection& inspection) {
    const auto& analyzer = cachedAnalyzer.get();
    customNamesImageBase.set(analyzer ? analyzer->addressMap().imageBase().value : inspection.imageBase.value_or(0));
    const auto requestID = ++customNamesLoadRequestID_;
    customNamesIdentity.set(std::nullopt);
    auto open = session_.source.get();
    if (!open || !namesStore_) {
        customNames.set({});
        return;
    }
    // Each slice of a universal file has its own names.
    std::string title = session_.sourceTitle.get();
    if (const auto slice = analyzer ? universalSliceTitle(*analyzer) : std::nullopt) title += "-" + *slice;
    background_.run(
        [open = std::move(open), store = namesStore_, title = std::move(title),
         fileSize = inspection.fileSize](const CancelFlag&) {
            const Bytes head = open->read(
                0, std::min<std::int64_t>(kNamesIdentityHeadBytes, static_cast<std::int64_t>(open->totalByteCount())));
            std::string identity = store->fileName(title, head, fileSize);
            auto names = store->load(identity);
            return std::pair{std::move(identity), std::move(names)};
        },
        [requestID](DiskCodeModel& model, std::pair<std::string, CustomNamesStore::Names> loaded) {
            if (model.customNamesLoadRequestID_ != requestID) return;
            model.customNamesIdentity.set(std::move(loaded.first));
            model.customNames.set(std::move(loaded.second));
            // The code views were drawn without them: they refresh.
            model.applyCustomNames(true);
        });
}

void DiskCodeModel::applyCustomNames(bool bump) {
    const auto analyzer = cachedAnalyzer.get();
    if (!analyzer) return;
    std::map<std::uint64_t, std::string> names;
    if (customNamesEnabled.get())
        for (const auto& [key, name] : customNames.get()) names[customNamesImageBase.get() + key] = name;
    cachedAnalyzer.set(analyzer->withCustomNames(std::move(names)));
    if (bump) session_.loadGeneration.set(session_.loadGeneration.get() + 1);
}

std::optional<DiskCodeModel::RenameTarget> DiskCodeModel::renameTarget(const DecodedInstruction& instruction) const {
    const auto analyzer = currentAnalyzer();
    if (!analyzer) return std::nullopt;
    const std::uint64_t address = instruction.address();
    const auto label = analyzer->label(address);
    const std::uint64_t target = label ? address : analyzer->owningFunction(address).value_or(address);
    if (target >= customNamesImageBase.get())
        if (const auto found = customNames.get().find(target - customNamesImageBase.get());
            found != customNames.get().end())
            return RenameTarget{target, found->second, true};
    const auto targetLabel = analyzer->label(target);
    return RenameTarget{target, targetLabel ? std::optional(targetLabel->name) : analyzer->symbolName(target), false};
}

bool DiskCodeModel::setCustomName(const std::optional<std::string>& name, std::uint64_t address) {
    const auto identity = customNamesIdentity.get();
    if (!identity || !namesStore_) return false;
    auto names = namesWithCustomName(customNames.get(), customNamesImageBase.get(), address, name);
    if (!names) return false;
    // Naming an address turns the names on; removing one leaves them as they are.
    if (name && sanitizeCustomName(*name) && !customNamesEnabled.get()) {
        customNamesEnabled.set(true);
        session_.environment().settings.setBool(analysis_setting_keys::customNamesEnabled, true);
    }
    customNames.set(std::move(*names));
    const bool saved = namesStore_->save(customNames.get(), *identity, session_.sourceTitle.get());
    applyCustomNames(true);
    return saved;
}

} // namespace kx
