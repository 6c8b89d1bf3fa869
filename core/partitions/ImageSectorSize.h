#pragma once

#include "disk/SectorSource.h"

namespace kx {

// The sector size an image file was made with. A file does not say it;
// its structures do, each read in both sizes: a sound GPT header in the
// second sector that names that sector as its own (LBA 1); without one, a
// sound backup header in the disk's last sector; the partitions of a
// signed MBR, which may fit the disk only in 4096-byte sectors and hold
// their volumes where those sectors put them. 512 when nothing speaks for
// 4096. Reads the source without using its sector size.
int imageSectorSize(SectorSource& source);

} // namespace kx
