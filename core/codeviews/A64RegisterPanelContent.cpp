/*
 * Fills the panel in stages and stops at the first thing missing: no address leaves it empty, no
 * source leaves only the pc row, and no state rows leave pc and header with hasState false.
 */
#include "codeviews/A64RegisterPanelContent.h"

#include "executables/ExecutableText.h"

namespace kx {

A64RegisterPanelContent A64RegisterPanelContent::build(const A64RegisterSource* source,
                                                       std::optional<std::uint64_t> address) {
    A64RegisterPanelContent content;
    if (!address) return content;
    content.pointerRows.push_back({"pc", paddedHex(*address, 16), false, std::nullopt});
    if (!source) return content;
    content.headerAddress = source->addressText(*address);
    auto rows = source->stateRows(*address);
    if (!rows) return content;
    content.hasState = true;
    content.registerRows = std::move(rows->registers);
    content.flagRows = std::move(rows->flags);
    content.stackRows = std::move(rows->stack);
    // Rows past the limit are cut from the end.
    if (content.stackRows.size() > maxStackRows) content.stackRows.resize(maxStackRows);
    return content;
}

} // namespace kx
