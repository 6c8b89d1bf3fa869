/*
 * Builds the nodes of the property grid and spreads plausibility findings over a finished tree.
 * Richer rows start from simpler ones and add their own fields: a picker is an editable row with
 * options, an action is an inactive one with a callback. The walk over the tree comes after
 * building, because it marks only nodes already attached. It matches findings to nodes by field
 * offset and carries the severity up to the groups above them.
 */
#include "propertygrid/PropertyNode.h"

#include "foundation/LocatedDiagnosticText.h"

namespace kx {

namespace {

// An empty help text becomes no help at all, so a caller can pass {} for a row without one.
std::optional<std::string> helpOrNone(const std::string& help) {
    if (help.empty())
        return std::nullopt;
    return help;
}

PropertyNodePtr makeNode(std::string title) {
    auto node = std::make_shared<PropertyNode>();
    node->title = std::move(title);
    return node;
}

// An absent severity loses to a present one, and two absent ones stay absent. Otherwise the order
// of the enumerators decides, so they must run from mild to severe.
std::optional<PlausibilitySeverity> worse(std::optional<PlausibilitySeverity> a, std::optional<PlausibilitySeverity> b) {
    if (!a)
        return b;
    if (!b)
        return a;
    return *a > *b ? a : b;
}

} // namespace

PropertyNodePtr PropertyNode::initGroup(std::string title, std::vector<PropertyNodePtr> children, bool startExpanded) {
    auto node = makeNode(std::move(title));
    node->children = std::move(children);
    node->startExpanded = startExpanded;
    return node;
}

// The plain and italic rows both end here, so a change to how a row is filled reaches them, and
// through them the editable, picker and diagnostic rows.
PropertyNodePtr PropertyNode::initStyledRow(std::string title, std::optional<std::string> value, const std::string& help,
                                            bool titleItalic) {
    auto node = makeNode(std::move(title));
    node->value = std::move(value);
    node->help = helpOrNone(help);
    node->titleItalic = titleItalic;
    return node;
}

PropertyNodePtr PropertyNode::initRow(std::string title, std::optional<std::string> value, const std::string& help) {
    return initStyledRow(std::move(title), std::move(value), help, false);
}

PropertyNodePtr PropertyNode::initItalicRow(std::string title, std::optional<std::string> value, const std::string& help) {
    return initStyledRow(std::move(title), std::move(value), help, true);
}

PropertyNodePtr PropertyNode::initEditableRow(std::string title, std::optional<std::string> value,
                                              const std::string& help,
                                              std::function<bool(const std::string&)> onCommitText) {
    auto node = initRow(std::move(title), std::move(value), help);
    node->onCommitText = std::move(onCommitText);
    return node;
}

PropertyNodePtr PropertyNode::initPicker(std::string title, std::optional<std::string> value,
                                         std::vector<PropertyOption> pickerOptions, const std::string& help,
                                         std::function<bool(const std::string&)> onCommitText) {
    auto node = initEditableRow(std::move(title), std::move(value), help, std::move(onCommitText));
    node->pickerOptions = std::move(pickerOptions);
    return node;
}

// Differs from an inactive action only in the callback, which is set last on an otherwise complete
// node.
PropertyNodePtr PropertyNode::initAction(std::string title, std::optional<std::string> value, std::string actionTitle,
                                         std::optional<ActionTargetKind> actionTargetKind,
                                         std::function<void()> action) {
    auto node = initInactiveAction(std::move(title), std::move(value), std::move(actionTitle), actionTargetKind);
    node->action = std::move(action);
    return node;
}

PropertyNodePtr PropertyNode::initInactiveAction(std::string title, std::optional<std::string> value,
                                                 std::string actionTitle,
                                                 std::optional<ActionTargetKind> actionTargetKind) {
    auto node = makeNode(std::move(title));
    node->value = std::move(value);
    node->actionTitle = std::move(actionTitle);
    node->actionTargetKind = actionTargetKind;
    return node;
}

PropertyNodePtr PropertyNode::initLinkedSegments(std::string title, std::vector<LinkableTextSegment> linkedSegments) {
    auto node = makeNode(std::move(title));
    node->linkedSegments = std::move(linkedSegments);
    return node;
}

PropertyNodePtr PropertyNode::blankSeparator() {
    auto node = makeNode({});
    node->isBlankSeparator = true;
    return node;
}

// The whole diagnostic is kept beside its text, so the location is still at hand after the title
// is made. The row has no value and no help.
PropertyNodePtr PropertyNode::initDiagnosticRow(const LocatedDiagnostic& diagnostic) {
    auto node = initRow(diagnosticMessage(diagnostic), std::nullopt, {});
    node->plausibilityFinding = diagnostic;
    return node;
}

PropertyNode& PropertyNode::setSecondaryAction(std::string title, std::optional<ActionTargetKind> kind,
                                               std::function<void()> callback) {
    secondaryActionTitle = std::move(title);
    secondaryActionTargetKind = kind;
    secondaryAction = std::move(callback);
    return *this;
}

void PropertyNode::applyPlausibility(const PlausibilityFindings& findings) {
    // Explicit stack: trees built from hostile input may be deep.
    struct Frame {
        // The nodes are borrowed: the tree owns them and must not change during the walk.
        PropertyNode* node;
        std::size_t nextChild;
        bool ownFinding;
        // Worst severity among the children finished so far.
        std::optional<PlausibilitySeverity> running;
    };
    auto enter = [&findings](PropertyNode* node) {
        Frame frame{node, 0, false, std::nullopt};
        // Nodes without an offset, such as plain groups, can only get a mark from their children.
        if (node->fieldOffset && !findings.empty()) {
            if (auto it = findings.find(*node->fieldOffset); it != findings.end()) {
                node->plausibility = plausibilitySeverity(it->second);
                node->plausibilityFinding = it->second;
                frame.ownFinding = true;
                frame.running = node->plausibility;
            }
        }
        return frame;
    };

    std::vector<Frame> stack;
    stack.push_back(enter(this));
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.nextChild < top.node->children.size()) {
            // The index moves on before the push, since push_back may reallocate the stack and
            // leave top dangling. The continue then fetches the new top. Null children are stepped
            // over.
            PropertyNode* child = top.node->children[top.nextChild++].get();
            if (child)
                stack.push_back(enter(child));
            continue;
        }
        // Copied because pop_back destroys the frame that top refers to.
        Frame finished = top;
        stack.pop_back();
        // Runs once the children are done. A node with its own finding keeps it; any other takes
        // the worst of its children. With rows at offsets 16 and 32 and a finding only at 32,
        // their group gets the severity of the row at 32.
        if (!finished.ownFinding && finished.running) {
            finished.node->plausibility = finished.running;
            // The kx:: is needed: inside this class the plain name means the member, not the
            // function.
            finished.node->plausibilityFinding = kx::plausibilityFinding(*finished.running, "plaus_group_contains_findings");
        }
        if (!stack.empty())
            stack.back().running = worse(stack.back().running, finished.node->plausibility);
    }
}

// The prefix counts only together with an edit text: prefix "Size" and edit text "12" give "Size
// 12". Without an edit text the plain value is shown, or an empty string if there is none. The
// suffix is not part of the result.
std::string PropertyNode::displayedEditValue() const {
    if (editText) {
        if (valuePrefix)
            return *valuePrefix + " " + *editText;
        return *editText;
    }
    return value.value_or(std::string{});
}

} // namespace kx
