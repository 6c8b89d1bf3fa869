#pragma once

#include "filesystems/apfs/APFSCatalogRecords.h"
#include "foundation/Bytes.h"

#include <string>
#include <vector>

namespace kx {

// Sorts by name the way file browsers do (digit runs by their value); stable.
void sortAPFSDirectoryEntries(std::vector<APFSDirectoryEntry>& entries);

// Nine permission letters, "rwxr-xr-x".
std::string apfsPermissionsText(std::uint16_t mode);
// "4 (DT_DIR)", "3 (?)".
std::string apfsFileTypeText(std::uint16_t type);
// An APFS time (nanoseconds since 1970) as a local date and time; 0 is "–".
std::string apfsTimestampText(std::uint64_t nanoseconds);
// Each byte as two lower-case hexadecimal digits (the debug output's form of
// the shared upper-case table).
std::vector<std::string> apfsHexByteTexts(ByteView bytes);

} // namespace kx
