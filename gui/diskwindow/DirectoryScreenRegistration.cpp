/*
 * Registers two factories with DiskScreenViews: one shared by eight screen kinds that list
 * directories or tables, and one for the ISO finder display mode. Both look up the session's
 * current screen when they are called, not when they are registered.
 */
#include "diskwindow/DirectoryScreenRegistration.h"

#include "diskwindow/DiskDirectoryScreen.h"
#include "diskwindow/DiskISOFinderScreen.h"
#include "diskwindow/DiskScreenViews.h"
#include "diskwindow/DiskWindowServices.h"
#include "session/DiskSession.h"

namespace kx {

void registerDirectoryScreens() {
    auto directory = [](DiskSession& session, DiskWindowServices& services, QWidget* parent) -> QWidget* {
        const auto screen = session.currentScreen();
        // With no current screen an empty widget stands in, so the caller still gets a widget and
        // *screen is not read.
        if (!screen) return new QWidget(parent);
        return new DiskDirectoryScreen(session, *screen, services.settings, parent);
    };
    using C = DiskScreenKind::Case;
    for (C kind : {C::directory, C::fatTable, C::exFATTable, C::apfsDirectory, C::ntfsDirectory, C::ntfsMFTRecord,
                   C::exFATDirectory, C::isoDirectory})
        DiskScreenViews::registerScreen(kind, directory);
    DiskScreenViews::registerDisplayMode(
        DisplayMode::isoFinder, [](DiskSession& session, DiskWindowServices& services, QWidget* parent) -> QWidget* {
            const auto screen = session.currentScreen();
            // The finder needs an ISO directory; on another kind of screen this mode shows an
            // empty widget.
            if (!screen || !screen->kind.as<DiskScreenKind::ISODirectory>()) return new QWidget(parent);
            return new DiskISOFinderScreen(session, services.openDocument, services.openExternally, parent);
        });
}

} // namespace kx
