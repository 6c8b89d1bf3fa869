/*
 * Looks up panel contents in a short list ordered by last use, and calls the builder only on a
 * miss. A hit moves to the front; a miss is built, put in front and may push out the last entry.
 * The returned reference stays valid until its entry is pushed out, since list nodes do not move.
 */
#include "codeviews/X86RegisterPanelCache.h"

#include <algorithm>

namespace kx {

// At least one entry is kept, so the trimming in content() cannot drop the entry it is about to
// return.
X86RegisterPanelCache::X86RegisterPanelCache(Builder builder, std::size_t capacity)
    : builder_(std::move(builder)), capacity_(std::max<std::size_t>(capacity, 1)) {}

const X86RegisterPanelContent& X86RegisterPanelCache::content(const AnalyzerPtr& analyzer,
                                                              const X86DecodedInstruction* instruction,
                                                              std::int64_t loadGeneration,
                                                              const std::shared_ptr<const ExecutionContext>& context) {
    std::optional<std::uint64_t> address;
    if (instruction) address = instruction->address();
    const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
        return e.address == address && e.loadGeneration == loadGeneration && e.analyzer == analyzer &&
               e.context == context;
    });
    if (found != entries_.end()) {
        entries_.splice(entries_.begin(), entries_, found);
        return entries_.front().content;
    }
    entries_.push_front({address, loadGeneration, analyzer, context, builder_(analyzer, instruction, context.get())});
    if (entries_.size() > capacity_) entries_.pop_back();
    return entries_.front().content;
}

} // namespace kx
