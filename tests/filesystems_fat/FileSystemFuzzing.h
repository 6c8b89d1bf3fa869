#pragma once

#include "foundation/Bytes.h"

namespace kx::test {

// Runs every boot-record, directory, MFT and index parser over the bytes,
// both as loose structures and as a volume image. Used by the fuzz target
// and by the short in-test fuzz run; it must never crash, hang or allocate
// without bound, whatever the bytes.
void exerciseFileSystemParsers(ByteView data);

} // namespace kx::test
