#pragma once

namespace kx {

// Plugs the code screen into the disk windows; called once at start-up.
void registerCodeScreens();

} // namespace kx
