/*
 * Ties the bitmap display mode to a factory in DiskScreenViews that builds a new screen from the
 * given session, the services' executor and the caller's parent widget.
 */
#include "diskwindow/DiskHexScreenRegistration.h"

#include "diskwindow/DiskBitmapScreen.h"
#include "diskwindow/DiskScreenViews.h"
#include "diskwindow/DiskWindowServices.h"

namespace kx {

void registerDiskHexScreens() {
    DiskScreenViews::registerDisplayMode(DisplayMode::bitmap,
                                         [](DiskSession& session, DiskWindowServices& services, QWidget* parent) {
                                             return new DiskBitmapScreen(session, services.executor, parent);
                                         });
}

} // namespace kx
