/*
 * Builds the property rows for fields of several types, read-only or editable as the location
 * says. The public builders pair a field type with its commit function and mostly hand the rest to
 * a shared helper for offset-keyed text, hex integers or decimals. An editable row stores a
 * closure holding the commit function and its context, which runs later with the text typed or the
 * date picked. Rows built for a read-only location get no such closure.
 */
#include "propertygrid/FieldBuilders.h"

#include "filesystems/DOSDateTime.h"
#include "foundation/Localizer.h"

#include <algorithm>
#include <cstdio>

namespace kx {

namespace {

// Gathers what a commit needs besides the typed text. It is built along with the row and kept in
// the row's closure, since the location is only a reference parameter.
FieldCommitContext contextFor(const std::string& title, const FieldLocation& location) {
    return FieldCommitContext{location.fieldOffset(), title, location.onStageEdit};
}

// A row that keeps its field offset in both modes so findings attach to it.
PropertyNodePtr makeOffsetTextRow(const std::string& title, const std::string& value, const std::string& help,
                                  const FieldLocation& location,
                                  std::function<bool(std::string_view, const FieldCommitContext&)> commit) {
    auto node = PropertyNode::initRow(title, value, help);
    node->fieldOffset = location.fieldOffset();
    if (location.editable) {
        // The commit function is moved into the closure together with the context, so the row
        // depends on nothing local to this call.
        node->onCommitText = [context = contextFor(title, location), commit = std::move(commit)](const std::string& text) {
            return commit(text, context);
        };
    }
    return node;
}

std::string hexText(uint64_t value) {
    // The longest result is 0x with 16 digits and the terminator, 19 bytes, so 24 are enough.
    // Digits are not padded: 10 gives 0xA.
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "0x%llX", static_cast<unsigned long long>(value));
    return buffer;
}

// The value is widened to 64 bits, so only commit and refresh know the field's real width; callers
// must pass two that belong to the same width. An empty describer is allowed and leaves the row
// without a description.
PropertyNodePtr makeHexIntegerNode(const std::string& title, uint64_t value, const std::string& help,
                                   const FieldLocation& location, ValueDescriber describer,
                                   bool (*commit)(std::string_view, const FieldCommitContext&),
                                   std::optional<std::string> (*refresh)(std::string_view, const PropertyNode&,
                                                                         const ValueDescriber&)) {
    const std::string text = hexText(value);
    // Read-only rows carry the description inside the value, as in "0x7 (name)" for a describer
    // that returns "name". Editable rows keep it apart as a suffix, so that the text to edit is
    // the number alone.
    if (!location.editable) {
        std::string shown = text;
        if (describer)
            shown += " (" + describer(value) + ")";
        return PropertyNode::initRow(title, shown, help);
    }
    auto node = PropertyNode::initRow(title, text, help);
    node->onCommitText = [context = contextFor(title, location), commit](const std::string& typed) {
        return commit(typed, context);
    };
    if (describer) {
        node->editText = text;
        node->valueSuffix = "(" + describer(value) + ")";
        // The node owns this closure, so it refers to the node weakly.
        std::weak_ptr<PropertyNode> weakNode = node;
        // A shared pointer in this closure would form a cycle, and the node would never be freed.
        // The describer is copied in because the suffix is worked out anew from the typed text;
        // once the node is gone there is no suffix to give.
        node->refreshSuffix = [weakNode, describer, refresh](const std::string& typed) -> std::optional<std::string> {
            auto strong = weakNode.lock();
            if (!strong)
                return std::nullopt;
            return refresh(typed, *strong, describer);
        };
    }
    return node;
}

// Both modes show the same text and differ only in the commit closure. The function passed in is
// what tells a 16-bit field from a 32-bit one.
PropertyNodePtr makeDecimalNode(const std::string& title, uint64_t value, const std::string& help,
                                const FieldLocation& location,
                                bool (*commit)(std::string_view, const FieldCommitContext&)) {
    auto node = PropertyNode::initRow(title, std::to_string(value), help);
    if (location.editable) {
        node->onCommitText = [context = contextFor(title, location), commit](const std::string& typed) {
            return commit(typed, context);
        };
    }
    return node;
}

} // namespace

PropertyNodePtr makeHexBytesFieldNode(const std::string& title, const std::string& value, const std::string& help,
                                      std::size_t byteCount, const FieldLocation& location) {
    return makeOffsetTextRow(title, value, help, location,
                             [byteCount](std::string_view text, const FieldCommitContext& context) {
                                 // byteCount is captured by value because the commit runs after
                                 // this builder has returned.
                                 return commitHexBytesField(text, byteCount, context);
                             });
}

PropertyNodePtr makeASCIITextFieldNode(const std::string& title, const std::string& value, const std::string& help,
                                       std::size_t fieldLength, const FieldLocation& location) {
    return makeOffsetTextRow(title, value, help, location,
                             [fieldLength](std::string_view text, const FieldCommitContext& context) {
                                 return commitASCIITextField(text, fieldLength, context);
                             });
}

PropertyNodePtr makeUppercaseTextFieldNode(const std::string& title, const std::string& value,
                                           const std::string& help, const FieldLocation& location) {
    // This commit function takes just the text and the context, so it is passed directly, with no
    // length to bind.
    return makeOffsetTextRow(title, value, help, location, commitUppercaseTextField);
}

PropertyNodePtr makeISODateTimeFieldNode(const std::string& title, const std::string& value,
                                         const FieldLocation& location) {
    std::optional<std::chrono::sys_seconds> date;
    // The length is tested first, so begin() + 16 stays inside the string. The digit test then
    // keeps std::stoi from throwing on the pieces cut out below.
    if (value.size() >= 16 && std::all_of(value.begin(), value.begin() + 16, [](char c) { return c >= '0' && c <= '9'; })) {
        auto number = [&value](std::size_t at, std::size_t length) { return std::stoi(value.substr(at, length)); };
        // The first 14 digits are year, month, day, hour, minute and second: "2024031512304527"
        // gives 2024, 3, 15, 12, 30 and 45. The last two, 27, are hundredths and are handled
        // apart.
        date = dosDateComponentsToDate(
            DOSDateComponents{number(0, 4), number(4, 2), number(6, 2), number(8, 2), number(10, 2), number(12, 2)});
    }
    std::optional<std::string> dateText;
    if (date)
        dateText = "(" + gmtDateText(*date) + ")";
    // The picker yields whole seconds, so the hundredths are kept aside and handed to the commit
    // with the picked date. A value shorter than 16 characters has none and uses "00".
    const std::string hundredths = value.size() >= 16 ? value.substr(14, 2) : std::string("00");

    if (!location.editable)
        return PropertyNode::initRow(title, dateText ? value + " " + *dateText : value, {});

    auto node = PropertyNode::initRow(title, value, {});
    // The raw field text stays the text to edit, while the readable date is only a suffix, absent
    // when the value did not parse.
    node->editText = value;
    node->valueSuffix = dateText;
    PropertyNode::DateTimeEditor editor;
    editor.mode = PropertyNode::DateTimeMode::dateTime;
    // An unset or malformed value has no date to start from, so the editor opens at the DOS epoch;
    // the row's text still shows the value as it is.
    editor.initial = date.value_or(dosEpoch());
    // Matches the suffix, which is written in GMT, so the editor and the row show the same clock
    // time.
    editor.timeZone = "UTC";
    editor.commit = [hundredths, context = contextFor(title, location)](std::chrono::sys_seconds picked) {
        return commitISODateTimeField(picked, hundredths, context);
    };
    node->dateTimeEditor = std::move(editor);
    return node;
}

PropertyNodePtr makeDecimalUInt32FieldNode(const std::string& title, uint32_t value, const std::string& help,
                                           const FieldLocation& location) {
    return makeDecimalNode(title, value, help, location, commitDecimalUInt32Field);
}

PropertyNodePtr makeDecimalUInt16FieldNode(const std::string& title, uint16_t value, const std::string& help,
                                           const FieldLocation& location) {
    return makeDecimalNode(title, value, help, location, commitDecimalUInt16Field);
}

PropertyNodePtr makeHexUInt16FieldNode(const std::string& title, uint16_t value, const std::string& help,
                                       const FieldLocation& location, ValueDescriber describer) {
    // The commit and refresh functions must both be the 16-bit ones, so that the suffix shown
    // while typing follows the same width as the commit.
    return makeHexIntegerNode(title, value, help, location, std::move(describer), commitHexUInt16Field,
                              refreshHexUInt16Suffix);
}

PropertyNodePtr makeHexUInt8FieldNode(const std::string& title, uint8_t value, const std::string& help,
                                      const FieldLocation& location, ValueDescriber describer) {
    return makeHexIntegerNode(title, value, help, location, std::move(describer), commitHexUInt8Field,
                              refreshHexUInt8Suffix);
}

PropertyNodePtr makeGoToNode(const std::string& title, const std::string& value, std::function<void()> action,
                             PropertyNode::ActionTargetKind targetKind,
                             std::function<bool(const std::string&)> onCommitText) {
    auto node = PropertyNode::initAction(title, value, localized("goto_button_title"), targetKind, std::move(action));
    // Set after the row is made and without regard to any location: an empty function leaves the
    // row with its button action alone.
    node->onCommitText = std::move(onCommitText);
    return node;
}

} // namespace kx
