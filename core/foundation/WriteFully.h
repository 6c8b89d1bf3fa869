#pragma once

#include "foundation/Bytes.h"

namespace kx {

// Writes every byte to fd, retrying short and interrupted writes; 0 when all
// went out, else the error number (EIO when write made no progress).
int writeFully(int fd, ByteView bytes);

} // namespace kx
