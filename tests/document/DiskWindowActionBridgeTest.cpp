/*
 * Checks a bridge that publishes the key window and its sets of actions to subscribers. A window
 * publishes itself and then its actions; unregistering that same window empties everything, while
 * another window's call changes nothing. The bridge holds the window weakly, so publishing does
 * not keep it alive. The fixture counts notifications for each property, which shows when a new
 * value counts as a change.
 */
#include "document/DiskWindowActionBridge.h"

#include <gtest/gtest.h>

namespace kx {

namespace {

struct Counts {
    int window = 0, write = 0, search = 0, editor = 0, disassemble = 0;
};

struct BridgeFixture : ::testing::Test {
    DiskWindowActionBridge bridge;
    Counts counts;
    // Declared last and so destroyed first, while the bridge and the counters that the callbacks
    // use still exist.
    std::vector<Subscription> subs;

    void SetUp() override {
        subs.push_back(bridge.keyWindow.subscribe([this](const auto&) { ++counts.window; }));
        subs.push_back(bridge.diskWriteActions.subscribe([this](const auto&) { ++counts.write; }));
        subs.push_back(bridge.hexSearchActions.subscribe([this](const auto&) { ++counts.search; }));
        subs.push_back(bridge.hexEditorActions.subscribe([this](const auto&) { ++counts.editor; }));
        subs.push_back(bridge.disassembleActions.subscribe([this](const auto&) { ++counts.disassemble; }));
    }

    void publish(const std::shared_ptr<const void>& window) {
        bridge.setKeyWindow(window);
        bridge.setDiskWriteActions(DiskWriteActions{true, false, [] {}});
        bridge.setHexSearchActions(HexSearchActions{[] {}});
        bridge.setHexEditorActions(HexEditorActions{});
        bridge.setDisassembleActions(DisassembleActions{});
    }
};

TEST_F(BridgeFixture, RepublishingNotifiesRecordsButNotTheSameWindow) {
    auto window = std::make_shared<int>(1);
    publish(window);
    publish(window);
    // The second publish passes the same pointer, which is no change. The action records notify on
    // both calls, even with like contents.
    EXPECT_EQ(counts.window, 1);
    EXPECT_EQ(counts.write, 2);
    EXPECT_EQ(counts.search, 2);
    EXPECT_EQ(counts.editor, 2);
    EXPECT_EQ(counts.disassemble, 2);
    EXPECT_TRUE(bridge.diskWriteActions.get().value->canWriteDeviceToImage);
}

TEST_F(BridgeFixture, OnlyThePublishingWindowEmptiesTheBridge) {
    auto window = std::make_shared<int>(1);
    auto other = std::make_shared<int>(2);
    publish(window);
    // A window that lost its place may unregister late; that must not wipe what the present one
    // has published.
    bridge.unregister(other);
    EXPECT_EQ(bridge.keyWindow.get().lock(), window);
    EXPECT_TRUE(bridge.hexSearchActions.get().value);

    bridge.unregister(window);
    EXPECT_FALSE(bridge.keyWindow.get().lock());
    EXPECT_FALSE(bridge.diskWriteActions.get().value);
    EXPECT_FALSE(bridge.hexSearchActions.get().value);
    EXPECT_FALSE(bridge.hexEditorActions.get().value);
    EXPECT_FALSE(bridge.disassembleActions.get().value);
}

TEST_F(BridgeFixture, AFreedWindowReadsAsNothing) {
    auto window = std::make_shared<int>(1);
    bridge.setKeyWindow(window);
    // This was the sole owner, so the object is freed here and lock finds nothing.
    window.reset();
    EXPECT_FALSE(bridge.keyWindow.get().lock());
    const int before = counts.window;
    bridge.setKeyWindow(nullptr);  // nothing to nothing: no change
    EXPECT_EQ(counts.window, before);
    EXPECT_EQ(&DiskWindowActionBridge::shared(), &DiskWindowActionBridge::shared());
}

} // namespace
} // namespace kx
