/*
 * Checks how MemorySettingsStore picks an answer: a set value first, then a registered default,
 * then the fallback given with the call.
 */
#include "foundation/SettingsStore.h"

#include <gtest/gtest.h>

namespace kx {

TEST(SettingsStore, DefaultsAnswerUntilSet) {
    MemorySettingsStore store;
    store.registerDefaults({{"maximizeWindowOnLaunch", true}, {"startupBehavior", std::string("reopenLastFile")}});
    EXPECT_TRUE(store.boolValue("maximizeWindowOnLaunch"));
    EXPECT_EQ(store.stringValue("startupBehavior"), "reopenLastFile");
    store.setBool("maximizeWindowOnLaunch", false);
    EXPECT_FALSE(store.boolValue("maximizeWindowOnLaunch"));
    // Removing drops only the value that was set, so the registered default of true shows through
    // again.
    store.remove("maximizeWindowOnLaunch");
    EXPECT_TRUE(store.boolValue("maximizeWindowOnLaunch"));
    EXPECT_EQ(store.intValue("unknown", 7), 7);
}

TEST(SettingsStore, TypedReadsUnderstandTheTextForm) {
    MemorySettingsStore store;
    store.setString("a", "false");
    store.setString("b", "true");
    store.setString("c", "240");
    store.setString("d", "2.5");
    EXPECT_FALSE(store.boolValue("a", true));
    EXPECT_TRUE(store.boolValue("b"));
    EXPECT_EQ(store.intValue("c"), 240);
    EXPECT_DOUBLE_EQ(store.doubleValue("d"), 2.5);
    // "false" is no number, so the integer read answers with the caller's -1 and not with 0.
    EXPECT_EQ(store.intValue("a", -1), -1);
}

} // namespace kx
