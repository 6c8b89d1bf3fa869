// The disk sessions' analysis switches as the program keeps them: in the
// settings file, which gives every value back as text.

#include "platform/QSettingsStore.h"
#include "session/DiskAnalysisSettings.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

namespace keys = analysis_setting_keys;

TEST(AnalysisSettingsFile, EverySwitchWrittenByOneStoreIsReadByTheNext) {
    test::TemporaryFolder folder;
    const QString path = QString::fromStdString((folder / "Kestrelix.ini").string());
    // Each switch away from what a new session starts with.
    DiskAnalysisSettings changed;
    changed.assumesInitialData = false;
    changed.tracksStack = false;
    changed.followsCallChain = true;
    changed.registerAssumption = RegisterAssumption::symbolicEntry;
    changed.showsCallGraph = true;
    changed.callGraphDockBottom = true;
    changed.customNamesEnabled = false;
    ASSERT_NE(changed, DiskAnalysisSettings{});
    {
        QSettingsStore store(path);
        store.setBool(keys::assumeInitialData, changed.assumesInitialData);
        store.setBool(keys::tracksStack, changed.tracksStack);
        store.setBool(keys::followsCallChain, changed.followsCallChain);
        store.setString(keys::registerAssumption, std::string(rawValue(changed.registerAssumption)));
        store.setBool(keys::showsCallGraph, changed.showsCallGraph);
        store.setBool(keys::callGraphDockBottom, changed.callGraphDockBottom);
        store.setBool(keys::customNamesEnabled, changed.customNamesEnabled);
        store.sync();
    }
    const QSettingsStore reopened(path);
    EXPECT_EQ(DiskAnalysisSettings::read(reopened), changed);
}

} // namespace
} // namespace kx
