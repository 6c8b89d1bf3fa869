// Directory screens opened from the rows of another directory screen.
#include "session/DiskSession.h"

namespace kx {

void DiskSession::openISODirectory(std::uint32_t extentLBA, std::uint32_t dataSize, std::string title,
                                   std::uint16_t sectorSize, bool useUCS2Names, std::uint32_t parentExtentLBA,
                                   std::uint32_t parentDataSize) {
    const DisplayMode mode = hexSettings.displayMode.get();
    // A session already in one of these two modes keeps it, so going deeper does not change the
    // view.
    if (mode != DisplayMode::structure && mode != DisplayMode::isoFinder) setDisplayMode(DisplayMode::structure);
    isoFinder_->isoFinderSelection.set(std::nullopt);
    // Must run before the title is moved into the screen below, because the lookup needs it.
    auto mirror = useUCS2Names ? mirrorSideOfEntry(title, sectorSize) : std::nullopt;
    pushScreen(DiskScreen{EntryID::make(), std::move(title),
                          {DiskScreenKind::ISODirectory{extentLBA, dataSize, sectorSize, useUCS2Names,
                                                        ISOParentLocation::directory(parentExtentLBA, parentDataSize),
                                                        std::move(mirror)}}});
    setOffsetFromCurrentScreen();
    // Takes the same four values that reloadFileSystemScreen later reads back from the pushed
    // screen's kind.
    loadISODirectory(extentLBA, dataSize, sectorSize, useUCS2Names);
}

} // namespace kx
