#pragma once

namespace kx {

// Registers the bitmap screen with DiskScreenViews; safe to call again.
void registerDiskHexScreens();

} // namespace kx
