#pragma once

#include "diskpanel/DiskPanelContext.h"
#include "filesystems/BootRecordText.h"
#include "propertygrid/FieldValueParsers.h"
#include "propertygrid/PropertyNode.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kx {

using TextCommit = std::function<bool(std::string_view, const FieldCommitContext&)>;

// The verdict a read-only signature row shows: "<expected> ✓" or the invalid text.
std::string signatureVerdict(const DiskPanelContext& context, bool valid, const std::string& expected);

// A decimal number after trimming: digits with an optional "+", "-" only before zeros.
template <typename T>
std::optional<T> parseDecimalText(std::string_view text) {
    return parseIntegerText<T>(trimHorizontalWhitespace(text), 10);
}

// A value row that commits through commit at the absolute offset when the panel
// is editable; editValue replaces value in the editable presentation.
PropertyNodePtr fieldRow(const DiskPanelContext& context, const std::string& titleKey, const std::string& value,
                         const std::string& helpKey, std::optional<std::uint64_t> fieldOffset,
                         std::uint64_t stageOffset, TextCommit commit,
                         std::optional<std::string> editValue = std::nullopt);
// The same with the title and help already resolved.
PropertyNodePtr resolvedFieldRow(const DiskPanelContext& context, const std::string& title, const std::string& value,
                                 const std::string& help, std::optional<std::uint64_t> fieldOffset,
                                 std::uint64_t stageOffset, TextCommit commit,
                                 std::optional<std::string> editValue = std::nullopt);

// The hex-bytes commit for fieldRow, to exactly byteCount bytes.
TextCommit hexBytesCommit(std::size_t byteCount);

PropertyNodePtr groupRow(const DiskPanelContext& context, const std::string& titleKey,
                         std::vector<PropertyNodePtr> children, bool expanded = true);
PropertyNodePtr italicRow(const DiskPanelContext& context, const std::string& titleKey, const std::string& value,
                          const std::string& helpKey = {});
// A row whose "goto_button_title" button runs action; a row without an action
// (a target that does not fit in 64 bits) shows the button disabled.
PropertyNodePtr buttonRow(const std::string& title, const std::string& value, PropertyNode::ActionTargetKind kind,
                          std::function<void()> action, std::function<bool(const std::string&)> commit = {});

} // namespace kx
