/*
 * Builds the environment a disk session runs on from the window services, adding the shared
 * localizer and the system clock.
 */
#include "diskwindow/DiskWindowServices.h"

#include "foundation/Localizer.h"

namespace kx {

DiskSessionEnvironment DiskWindowServices::sessionEnvironment() const {
    return DiskSessionEnvironment{executor, settings, Localizer::shared(),
                                  [] { return std::chrono::system_clock::now(); }, diskUtility, sources};
}

} // namespace kx
