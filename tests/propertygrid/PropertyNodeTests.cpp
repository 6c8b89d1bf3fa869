/*
 * Checks how property nodes are constructed and how applyPlausibility spreads findings through a
 * tree of them. Findings are keyed by offset and land on the node whose fieldOffset matches. A
 * parent without a finding of its own then takes the worst severity among its children, together
 * with a general group message. The last test runs this on a tree deep enough to rule out a
 * recursive walk.
 */
#include "propertygrid/PropertyNode.h"

#include "foundation/Localizer.h"

#include <gtest/gtest.h>

using namespace kx;

namespace {

constexpr auto suspicious = PlausibilitySeverity::suspicious;
constexpr auto invalid = PlausibilitySeverity::invalid;

// Makes a row that a finding can reach, since a node without an offset has nothing to be matched
// by.
PropertyNodePtr field(uint64_t offset) {
    auto node = PropertyNode::initRow("f", "v", "");
    node->fieldOffset = offset;
    return node;
}

} // namespace

TEST(PropertyNode, ConstructorsSetTheirFields) {
    auto row = PropertyNode::initRow("Title", "Value", "");
    // Empty help text is stored as absent.
    EXPECT_EQ(row->help, std::nullopt);
    EXPECT_FALSE(row->titleItalic);
    EXPECT_TRUE(row->startExpanded);
    EXPECT_TRUE(row->children.empty());
    EXPECT_TRUE(PropertyNode::initItalicRow("T", std::nullopt, "help")->titleItalic);
    EXPECT_EQ(PropertyNode::initItalicRow("T", std::nullopt, "help")->help, "help");

    auto group = PropertyNode::initGroup("G", {row}, false);
    EXPECT_FALSE(group->startExpanded);
    EXPECT_EQ(group->children.size(), 1u);

    auto active = PropertyNode::initAction("T", "V", "Go", PropertyNode::ActionTargetKind::binary, [] {});
    // An inactive action keeps its button title but has no function behind it, so callers have to
    // test action before calling it.
    auto inactive = PropertyNode::initInactiveAction("T", "V", "Go", PropertyNode::ActionTargetKind::binary);
    EXPECT_TRUE(active->action);
    EXPECT_FALSE(inactive->action);
    EXPECT_EQ(inactive->actionTitle, "Go");

    auto picker = PropertyNode::initPicker("T", "1", {{"1", "One"}}, "", [](const std::string&) { return true; });
    EXPECT_TRUE(picker->onCommitText);
    EXPECT_EQ(picker->pickerOptions->at(0).label, "One");

    auto separator = PropertyNode::blankSeparator();
    EXPECT_TRUE(separator->isBlankSeparator);
    EXPECT_TRUE(separator->title.empty());
    // A separator has none of these texts, not even empty ones.
    EXPECT_FALSE(separator->value || separator->actionTitle || separator->secondaryActionTitle);

    int calls = 0;
    PropertyNode& same = active->setSecondaryAction("Show", PropertyNode::ActionTargetKind::structure, [&] { ++calls; });
    // The setter returns the node itself, which lets it be chained to a constructor call.
    EXPECT_EQ(&same, active.get());
    active->secondaryAction();
    EXPECT_EQ(calls, 1);
}

TEST(PropertyNode, FindingsPassUpTheWorstSeverity) {
    // Inherited findings carry this key as their kind, which tells them apart from a finding made
    // for the node itself.
    const std::string groupMessage = "plaus_group_contains_findings";

    // Grandchild invalid: child and group inherit it with the group message.
    {
        auto grandchild = field(8);
        auto child = PropertyNode::initGroup("c", {grandchild}, true);
        auto group = PropertyNode::initGroup("g", {child}, true);
        // Offset 8 belongs to the grandchild alone; the two groups get their severity purely by
        // inheritance, one level after the other.
        group->applyPlausibility({{8, plausibilityFinding(invalid, "bad")}});
        EXPECT_EQ(grandchild->plausibility, invalid);
        EXPECT_EQ(grandchild->plausibilityFinding->kind, "bad");
        EXPECT_EQ(child->plausibility, invalid);
        EXPECT_EQ(child->plausibilityFinding->kind, groupMessage);
        EXPECT_EQ(group->plausibility, invalid);
        EXPECT_EQ(group->plausibilityFinding->kind, groupMessage);
    }
    // A child with its own suspicious finding passes up suspicious, not the invalid below it.
    {
        auto grandchild = field(8);
        auto child = field(4);
        // This node has both an offset and children, so its own finding and the one below it
        // compete.
        child->children = {grandchild};
        auto group = PropertyNode::initGroup("g", {child}, true);
        group->applyPlausibility({{8, plausibilityFinding(invalid, "bad")}, {4, plausibilityFinding(suspicious, "odd")}});
        EXPECT_EQ(child->plausibility, suspicious);
        EXPECT_EQ(child->plausibilityFinding->kind, "odd");
        EXPECT_EQ(group->plausibility, suspicious);
        EXPECT_EQ(group->plausibilityFinding->kind, groupMessage);
    }
    // Siblings: the worse one wins.
    {
        auto a = field(1), b = field(2);
        auto group = PropertyNode::initGroup("g", {a, b}, true);
        // The invalid finding comes first, so a walk that just kept the last child's severity
        // would end at suspicious and fail.
        group->applyPlausibility({{1, plausibilityFinding(invalid, "x")}, {2, plausibilityFinding(suspicious, "y")}});
        EXPECT_EQ(group->plausibility, invalid);
    }
    // Empty findings, and children without findings, touch nothing.
    {
        auto a = field(1);
        auto group = PropertyNode::initGroup("g", {a}, true);
        group->applyPlausibility({});
        EXPECT_EQ(a->plausibility, std::nullopt);
        EXPECT_EQ(group->plausibility, std::nullopt);
        group->plausibility = suspicious;
        // No node has offset 99, so the severity set by hand must survive: applying findings does
        // not clear earlier marks.
        group->applyPlausibility({{99, plausibilityFinding(invalid, "elsewhere")}});
        EXPECT_EQ(group->plausibility, suspicious);
        EXPECT_EQ(group->plausibilityFinding, std::nullopt);
    }
}

TEST(PropertyNode, FindingsOnADeepTreeDoNotExhaustTheStack) {
    auto root = PropertyNode::initGroup("root", {}, true);
    PropertyNode* tail = root.get();
    for (int i = 0; i < 100000; ++i) {
        auto next = PropertyNode::initGroup("n", {}, true);
        // The raw pointer is taken before the node is moved into its parent. It stays valid
        // because the move passes on ownership and leaves the node where it is.
        PropertyNode* raw = next.get();
        tail->children.push_back(std::move(next));
        tail = raw;
    }
    // The finding sits at the very bottom and has to climb 100000 levels to reach the root.
    tail->fieldOffset = 5;
    root->applyPlausibility({{5, plausibilityFinding(invalid, "deep")}});
    EXPECT_EQ(root->plausibility, invalid);
    // Tear down without recursion either.
    std::vector<PropertyNodePtr> pending{root};
    // From here on the list is the sole owner of the tree, so nodes are freed as the loop lets go
    // of them.
    root.reset();
    while (!pending.empty()) {
        auto node = std::move(pending.back());
        pending.pop_back();
        // Taking the children out first means a node has none left when it is destroyed. Otherwise
        // its destructor would free them in turn, nested as deeply as the tree.
        for (auto& child : node->children)
            pending.push_back(std::move(child));
        node->children.clear();
    }
}
