#pragma once

#include "disk/SectorSource.h"

namespace kx {

// The sector size an image file was made with. A file does not say it; a
// GPT does: its header lies in the second sector and names that sector as
// its own. 4096 when there is no sound GPT header at byte 512 but one at
// byte 4096 (signature, size, CRC, own LBA 1) and sector 0 holds no signed
// MBR whose partitions speak against it; 512 otherwise. Reads the source
// without using its sector size.
int imageSectorSize(SectorSource& source);

} // namespace kx
