/*
 * Keeps two tables of view makers, one by screen kind and one by display mode; registration fills
 * them and lookup answers a pointer, or null where nothing usable is registered.
 */
#include "diskwindow/DiskScreenViews.h"

#include <map>

namespace kx {
namespace {

std::map<DiskScreenKind::Case, DiskScreenViews::Maker>& screenMakers() {
    // Built on first call, so registering works even during static initialization of another file.
    static std::map<DiskScreenKind::Case, DiskScreenViews::Maker> makers;
    return makers;
}

std::map<DisplayMode, DiskScreenViews::Maker>& modeMakers() {
    static std::map<DisplayMode, DiskScreenViews::Maker> makers;
    return makers;
}

template <typename Map, typename Key>
const DiskScreenViews::Maker* find(const Map& makers, Key key) {
    auto found = makers.find(key);
    // An empty function counts as not registered. The pointer stays valid through later
    // registrations, as map entries do not move; registering the same key again replaces the maker
    // behind it.
    return found == makers.end() || !found->second ? nullptr : &found->second;
}

} // namespace

void DiskScreenViews::registerScreen(DiskScreenKind::Case kind, Maker maker) {
    screenMakers()[kind] = std::move(maker);
}

void DiskScreenViews::registerDisplayMode(DisplayMode mode, Maker maker) { modeMakers()[mode] = std::move(maker); }

const DiskScreenViews::Maker* DiskScreenViews::screenMaker(DiskScreenKind::Case kind) {
    return find(screenMakers(), kind);
}

const DiskScreenViews::Maker* DiskScreenViews::displayModeMaker(DisplayMode mode) { return find(modeMakers(), mode); }

} // namespace kx
