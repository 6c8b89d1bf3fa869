#pragma once

#include "filesystems/fat/ExFATBootRecord.h"
#include "filesystems/fat/FATBootRecord.h"
#include "filesystems/fat/NTFSBootRecord.h"

namespace kx {

// Field-by-field equality of the boot records that screens carry. The
// records' own operator== cannot be used: it is defaulted over a base whose
// comparison is protected, which deletes it.
bool sameBootRecord(const FATBootRecord& a, const FATBootRecord& b);
bool sameBootRecord(const ExFATBootRecord& a, const ExFATBootRecord& b);
bool sameBootRecord(const NTFSBootRecord& a, const NTFSBootRecord& b);

} // namespace kx
