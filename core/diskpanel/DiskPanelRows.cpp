/*
 * Builds the rows that the disk panel sections share: value rows that become editors when the
 * panel is editable, groups, italic rows and buttons. fieldRow turns its text keys into texts and
 * passes them to resolvedFieldRow, which ties a commit function to the commit context of one stage
 * offset. The callbacks made here capture what they need by value, because they run long after the
 * row was built.
 */
#include "diskpanel/DiskPanelRows.h"

#include "foundation/CheckedMath.h"
#include "propertygrid/FieldBuilders.h"


namespace kx {

StageEdit DiskPanelContext::stageEdit() const {
    // Captures actions by copy and not this, so the function does not depend on the context object
    // staying alive. Without a handler the edit is dropped silently.
    return [actions = actions](uint64_t offset, const Bytes& bytes, const std::string& title) {
        if (actions)
            actions->stageEdit(offset, bytes, title);
    };
}

std::optional<std::uint64_t> DiskPanelContext::sectorOffset(std::uint64_t sector) const {
    // Cast to unsigned, a negative size would turn into a huge one, so it yields no offset. With
    // 512-byte sectors, sector 2048 gives 1048576; a product that does not fit in 64 bits gives no
    // offset either.
    if (sectorSize < 0)
        return std::nullopt;
    return checkedMul<std::uint64_t>(sector, static_cast<std::uint64_t>(sectorSize));
}

std::string signatureVerdict(const DiskPanelContext& context, bool valid, const std::string& expected) {
    return valid ? expected + " \u2713" : context.text("value_invalid");
}

PropertyNodePtr resolvedFieldRow(const DiskPanelContext& context, const std::string& title, const std::string& value,
                                 const std::string& help, std::optional<std::uint64_t> fieldOffset,
                                 std::uint64_t stageOffset, TextCommit commit, std::optional<std::string> editValue) {
    PropertyNodePtr node;
    if (context.isEditable) {
        // The editor may start from another text than the row shows: a percentage displayed as
        // "37%" is edited as "37".
        node = PropertyNode::initEditableRow(
            title, editValue.value_or(value), help,
            [commit = std::move(commit), commitContext = context.commitContext(stageOffset, title)](
                const std::string& text) { return commit(text, commitContext); });
    } else {
        node = PropertyNode::initRow(title, value, help);
    }
    node->fieldOffset = fieldOffset;
    return node;
}

PropertyNodePtr fieldRow(const DiskPanelContext& context, const std::string& titleKey, const std::string& value,
                         const std::string& helpKey, std::optional<std::uint64_t> fieldOffset,
                         std::uint64_t stageOffset, TextCommit commit, std::optional<std::string> editValue) {
    // An empty help key means no help, so it is not looked up as a text.
    return resolvedFieldRow(context, context.text(titleKey), value, helpKey.empty() ? std::string{} : context.text(helpKey),
                            fieldOffset, stageOffset, std::move(commit), std::move(editValue));
}

TextCommit hexBytesCommit(std::size_t byteCount) {
    return [byteCount](std::string_view text, const FieldCommitContext& context) {
        return commitHexBytesField(text, byteCount, context);
    };
}

PropertyNodePtr groupRow(const DiskPanelContext& context, const std::string& titleKey,
                         std::vector<PropertyNodePtr> children, bool expanded) {
    return PropertyNode::initGroup(context.text(titleKey), std::move(children), expanded);
}

PropertyNodePtr italicRow(const DiskPanelContext& context, const std::string& titleKey, const std::string& value,
                          const std::string& helpKey) {
    return PropertyNode::initItalicRow(context.text(titleKey), value,
                                       helpKey.empty() ? std::string{} : context.text(helpKey));
}

PropertyNodePtr buttonRow(const std::string& title, const std::string& value, PropertyNode::ActionTargetKind kind,
                          std::function<void()> action, std::function<bool(const std::string&)> commit) {
    if (!action) {
        auto node = PropertyNode::initInactiveAction(title, value, localized("goto_button_title"), kind);
        // The commit stays attached although the button is disabled, so a number whose target
        // cannot be reached can still be edited.
        node->onCommitText = std::move(commit);
        return node;
    }
    return makeGoToNode(title, value, std::move(action), kind, std::move(commit));
}

} // namespace kx
