#pragma once

#include "foundation/Bytes.h"

#include <string>

namespace kx {

// Short names of FAT directories hold bytes of the DOS code page; they are
// read as code page 437, the DOS default. Answers the bytes as UTF-8; with
// smallLetters every letter comes out in its small form, as the case bits
// of a short-name entry ask.
std::string dosCodePageText(ByteView bytes, bool smallLetters = false);

// A volume label's bytes, from the boot sector or the root's label entry,
// which both hold code page bytes: the text without the blanks and NULs
// that pad it at the end.
std::string dosVolumeLabelText(ByteView bytes);

} // namespace kx
