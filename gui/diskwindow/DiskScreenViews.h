#pragma once

#include "hexlayout/HexViewSettings.h"
#include "session/DiskScreen.h"

#include <QWidget>

#include <functional>

namespace kx {

class DiskSession;
struct DiskWindowServices;

// The one place where the screens built outside the disk window plug in:
// the directory, table and code screens of structure mode (by the kind of
// the current screen), and the bitmap and ISO finder display modes. A view
// is made anew whenever the window's current screen or display mode
// changes, and reads the session itself. Without a maker the window shows
// that the screen is not available yet.
class DiskScreenViews {
public:
    using Maker = std::function<QWidget*(DiskSession& session, DiskWindowServices& services, QWidget* parent)>;

    static void registerScreen(DiskScreenKind::Case kind, Maker maker);
    static void registerDisplayMode(DisplayMode mode, Maker maker);
    static const Maker* screenMaker(DiskScreenKind::Case kind);
    static const Maker* displayModeMaker(DisplayMode mode);
};

} // namespace kx
