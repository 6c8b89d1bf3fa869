/*
 * Gives DiskScreenViews a factory for the disassembly case, which builds a DiskCodeScreen from the
 * session, the executor and settings of the window's services, and the given parent.
 */
#include "diskwindow/CodeScreenRegistration.h"

#include "diskwindow/DiskCodeScreen.h"
#include "diskwindow/DiskScreenViews.h"
#include "diskwindow/DiskWindowServices.h"

namespace kx {

void registerCodeScreens() {
    DiskScreenViews::registerScreen(DiskScreenKind::Case::disassembly,
                                    [](DiskSession& session, DiskWindowServices& services, QWidget* parent) {
                                        return new DiskCodeScreen(session, services.executor, services.settings,
                                                                  parent);
                                    });
}

} // namespace kx
