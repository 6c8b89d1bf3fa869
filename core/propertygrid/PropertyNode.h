#pragma once

#include "propertygrid/LinkableTextSegment.h"
#include "propertygrid/PlausibilityFinding.h"
#include "propertygrid/PropertyColor.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kx {

class PropertyNode;
using PropertyNodePtr = std::shared_ptr<PropertyNode>;

// Half-open range of byte offsets [lower, upper).
struct PropertyByteRange {
    uint64_t lower = 0;
    uint64_t upper = 0;

    bool contains(uint64_t offset) const { return lower <= offset && offset < upper; }
    uint64_t length() const { return upper - lower; }
    bool operator==(const PropertyByteRange&) const = default;
};

struct PropertyOption {
    std::string value;
    std::string label;
    bool operator==(const PropertyOption&) const = default;
};

// One row of the property grid. Screens build a fresh tree per render and
// fill in the callbacks; the grid shows the tree and reports back through them.
class PropertyNode {
public:
    // Where a button leads: another structure screen or bytes in the hex view.
    enum class ActionTargetKind : uint8_t { structure, binary };
    enum class DateTimeMode : uint8_t { date, time, dateTime };

    struct DateTimeEditor {
        DateTimeMode mode = DateTimeMode::dateTime;
        std::chrono::sys_seconds initial{};
        // IANA name of the zone the pickers work in.
        std::string timeZone = "UTC";
        // Stages the date and answers the new edit text and suffix, or nothing to refuse it.
        std::function<std::optional<std::pair<std::string, std::string>>(std::chrono::sys_seconds)> commit;
    };

    struct Presentation {
        std::optional<std::string> prefix;
        std::string text;
    };

    std::string title;
    std::optional<std::string> value;
    std::optional<std::string> help;
    std::optional<PropertyColor> valueColor;
    std::optional<PropertyColor> titleColor;
    std::optional<std::string> actionTitle;
    std::function<void()> action;
    std::optional<std::string> secondaryActionTitle;
    std::function<void()> secondaryAction;
    std::vector<PropertyNodePtr> children;
    std::optional<std::string> badge;
    std::function<bool(const std::string&)> onCommitText;
    std::optional<std::string> valuePrefix;
    std::optional<std::string> editText;
    std::optional<std::string> valueSuffix;
    std::optional<uint64_t> fieldOffset;
    // The finding at fieldOffset, or for a group "contains findings"; put in words when shown.
    std::optional<PlausibilityFinding> plausibilityFinding;
    std::optional<DateTimeEditor> dateTimeEditor;
    std::function<std::optional<std::string>(const std::string&)> refreshSuffix;
    std::optional<std::string> valueWidthSample;
    std::function<Presentation(const std::string&)> refreshPresentation;
    std::optional<std::vector<PropertyOption>> pickerOptions;
    std::optional<std::vector<PropertyOption>> comboOptions;
    std::optional<std::string> comboCustomEntryLabel;
    std::optional<PropertyByteRange> byteRange;
    std::optional<uint64_t> selectionTag;
    std::function<void(const std::string&)> renameAction;
    std::optional<std::string> renameInitialText;
    std::optional<std::vector<LinkableTextSegment>> linkedSegments;
    // The small fields sit together so a node stays in the allocator's fast size classes.
    bool titleItalic = false;
    std::optional<ActionTargetKind> actionTargetKind;
    std::optional<ActionTargetKind> secondaryActionTargetKind;
    bool startExpanded = true;
    std::optional<PlausibilitySeverity> plausibility;
    bool numericInput = false;
    bool isCurrentPosition = false;
    bool isBlankSeparator = false;

    static PropertyNodePtr initGroup(std::string title, std::vector<PropertyNodePtr> children, bool startExpanded);
    static PropertyNodePtr initRow(std::string title, std::optional<std::string> value, const std::string& help);
    static PropertyNodePtr initItalicRow(std::string title, std::optional<std::string> value, const std::string& help);
    static PropertyNodePtr initStyledRow(std::string title, std::optional<std::string> value, const std::string& help,
                                         bool titleItalic);
    static PropertyNodePtr initEditableRow(std::string title, std::optional<std::string> value, const std::string& help,
                                           std::function<bool(const std::string&)> onCommitText);
    static PropertyNodePtr initPicker(std::string title, std::optional<std::string> value,
                                      std::vector<PropertyOption> pickerOptions, const std::string& help,
                                      std::function<bool(const std::string&)> onCommitText);
    static PropertyNodePtr initAction(std::string title, std::optional<std::string> value, std::string actionTitle,
                                      std::optional<ActionTargetKind> actionTargetKind, std::function<void()> action);
    // A button with nowhere to go: shown, but disabled.
    static PropertyNodePtr initInactiveAction(std::string title, std::optional<std::string> value,
                                              std::string actionTitle, std::optional<ActionTargetKind> actionTargetKind);
    static PropertyNodePtr initLinkedSegments(std::string title, std::vector<LinkableTextSegment> linkedSegments);
    static PropertyNodePtr blankSeparator();
    // A diagnostic as a row: its text alone, so that it runs across the row,
    // and itself as the row's finding, whose tooltip adds the place.
    static PropertyNodePtr initDiagnosticRow(const LocatedDiagnostic& diagnostic);

    // Answers this node so that a screen can chain it while building.
    PropertyNode& setSecondaryAction(std::string secondaryActionTitle,
                                     std::optional<ActionTargetKind> secondaryActionTargetKind,
                                     std::function<void()> secondaryAction);

    // Fills plausibility and plausibilityFinding of this node and its descendants.
    void applyPlausibility(const PlausibilityFindings& findings);

    bool hasChildren() const { return !children.empty(); }
    // What the value column shows as text in the editable presentation.
    std::string displayedEditValue() const;
};

} // namespace kx
