// The seven analysis switches: how a new session reads them and how the
// setters write them back.
#include "SessionTestSupport.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

namespace keys = analysis_setting_keys;
using test::SessionHarness;

TEST(DiskAnalysisSettingsTest, ReadingTable) {
    DiskAnalysisSettings defaults;
    struct Case {
        const char* name;
        std::map<std::string, SettingValue> stored;
        DiskAnalysisSettings expected;
    };
    // Changes a copy of the defaults, so a row names just the fields that should differ and also
    // checks that the others stay as they were.
    auto with = [&](auto change) {
        DiskAnalysisSettings settings = defaults;
        change(settings);
        return settings;
    };
    // The register assumption is accepted only as its exact text. Other capitals, a shortened word
    // or a number leave the default, while switches may also come as "false", "true" or 0.
    const Case cases[] = {
        {"nothing stored", {}, defaults},
        {"every switch flipped",
         {{"AssumeInitialData", false}, {"TracksStack", false}, {"FollowsCallChain", true},
          {"RegisterAssumption", std::string("symbolicEntry")}, {"ShowsCallGraph", true},
          {"CallGraphDockBottom", true}, {"CustomNamesEnabled", false}},
         {false, false, true, RegisterAssumption::symbolicEntry, true, true, false}},
        {"undefined", {{"RegisterAssumption", std::string("undefined")}},
         with([](auto& s) { s.registerAssumption = RegisterAssumption::undefined; })},
        {"other capitals", {{"RegisterAssumption", std::string("Undefined")}}, defaults},
        {"shortened", {{"RegisterAssumption", std::string("symbolic")}}, defaults},
        {"a number", {{"RegisterAssumption", std::int64_t(1)}}, defaults},
        // A settings file gives its values back as text.
        {"Booleans as text and numbers",
         {{"AssumeInitialData", std::string("false")}, {"FollowsCallChain", std::string("true")},
          {"CustomNamesEnabled", std::int64_t(0)}},
         with([](auto& s) {
             s.assumesInitialData = false;
             s.followsCallChain = true;
             s.customNamesEnabled = false;
         })},
        {"text that is no Boolean", {{"AssumeInitialData", std::string("maybe")}}, defaults},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new store for each row, so that no value is carried over from the row before.
        MemorySettingsStore store;
        for (const auto& [key, value] : c.stored) {
            // The type held by the value picks the setter, so a Boolean written as text reaches
            // the store as text and read() has to convert it.
            if (auto* b = std::get_if<bool>(&value)) store.setBool(key, *b);
            if (auto* i = std::get_if<std::int64_t>(&value)) store.setInt(key, *i);
            if (auto* t = std::get_if<std::string>(&value)) store.setString(key, *t);
        }
        EXPECT_EQ(DiskAnalysisSettings::read(store), c.expected);
    }
}

TEST(DiskAnalysisSettingsTest, SettersPersistAndKeepTheSwitchesConsistent) {
    SessionHarness harness;
    EXPECT_TRUE(harness->code().assumesInitialData.get());
    harness->code().setRegisterAssumption(RegisterAssumption::undefined);
    EXPECT_EQ(harness.settings.stringValue(keys::registerAssumption), "undefined");

    // Following the call chain needs the stack: turned on, it turns the
    // stack on; turning the stack off turns it off first.
    harness->code().setTracksStack(false);
    // The fallback is true, so a result of false proves that the setter stored the value; a
    // missing key would read as true.
    EXPECT_FALSE(harness.settings.boolValue(keys::tracksStack, true));
    // The stack was turned off just before, so this call has to change and store two switches.
    harness->code().setFollowsCallChain(true);
    EXPECT_TRUE(harness->code().tracksStack.get());
    EXPECT_TRUE(harness.settings.boolValue(keys::tracksStack));
    EXPECT_TRUE(harness.settings.boolValue(keys::followsCallChain));

    // Taken right before the change. Turning the stack off also turns off the call chain, yet the
    // generation may rise by one only, as both belong to the same change.
    const auto generation = harness->code().contextGeneration.get();
    harness->code().setTracksStack(false);
    EXPECT_FALSE(harness->code().followsCallChain.get());
    EXPECT_FALSE(harness.settings.boolValue(keys::followsCallChain, true));
    EXPECT_TRUE(harness->code().contextCancel()->isCancelled());
    EXPECT_EQ(harness->code().contextGeneration.get(), generation + 1);

    // Unchanged values: the view switches are still written, the others not.
    MemorySettingsStore& store = harness.settings;
    // With the keys removed, their presence afterwards shows whether a setter wrote, which the
    // value alone could not tell because it stays the same.
    store.remove(keys::showsCallGraph);
    store.remove(keys::assumeInitialData);
    harness->code().setShowsCallGraph(false);
    harness->code().setAssumesInitialData(true);
    EXPECT_TRUE(store.value(keys::showsCallGraph));
    EXPECT_FALSE(store.value(keys::assumeInitialData));

    // A new session starts with what the last one wrote.
    harness->code().setCustomNamesEnabled(false);
    harness->code().setCallGraphDockBottom(true);
    auto next = harness.makeSession();
    EXPECT_FALSE(next->code().customNamesEnabled.get());
    EXPECT_TRUE(next->code().callGraphDockBottom.get());
    EXPECT_EQ(next->code().registerAssumption.get(), RegisterAssumption::undefined);
    EXPECT_FALSE(next->code().tracksStack.get());
}

} // namespace
} // namespace kx
