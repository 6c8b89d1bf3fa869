/*
 * Small helpers that build rows for stored fields and name the flags set in a value.
 */
#include "fsviews/FSViewRows.h"

#include "foundation/Localizer.h"

namespace kx {

PropertyNodePtr fsFieldRow(const std::string& title, const std::string& value, const std::string& help,
                           std::uint64_t offset, bool editable, const StageEdit& stage, FieldCommit commit) {
    auto node = PropertyNode::initRow(title, value, help);
    // Set for read-only rows as well; only the commit callback depends on editable.
    node->fieldOffset = offset;
    if (editable)
        node->onCommitText = [context = FieldCommitContext{offset, title, stage}, commit](const std::string& text) {
            return commit(text, context);
        };
    return node;
}

PropertyNodePtr fsPlaced(PropertyNodePtr node, std::uint64_t offset) {
    node->fieldOffset = offset;
    return node;
}

std::string fsFlagsText(std::uint64_t flags, std::initializer_list<std::pair<std::uint64_t, const char*>> names,
                        const char* noneKey) {
    std::string text;
    for (const auto& [mask, key] : names)
        if (flags & mask)
            text += (text.empty() ? "" : ", ") + localized(key);
    // Bits without a name are not shown, so flags made up of those alone also give the none text.
    return text.empty() ? localized(noneKey) : text;
}

} // namespace kx
