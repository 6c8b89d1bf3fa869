#pragma once

#include "diskwindow/DirectoryScreenRegistration.h"
#include "diskwindow/DiskScreenViews.h"

#include <gtest/gtest.h>

namespace kx::test {

inline void unregisterDirectoryScreens() {
    using C = DiskScreenKind::Case;
    for (C kind : {C::directory, C::fatTable, C::exFATTable, C::apfsDirectory, C::ntfsDirectory, C::ntfsMFTRecord,
                   C::exFATDirectory, C::isoDirectory})
        DiskScreenViews::registerScreen(kind, nullptr);
    DiskScreenViews::registerDisplayMode(DisplayMode::isoFinder, nullptr);
}

// A suite with the directory screens registered; the other suites see the
// window without them.
class DirectoryScreenSuite : public testing::Test {
protected:
    static void SetUpTestSuite() { registerDirectoryScreens(); }
    static void TearDownTestSuite() { unregisterDirectoryScreens(); }
};

} // namespace kx::test
