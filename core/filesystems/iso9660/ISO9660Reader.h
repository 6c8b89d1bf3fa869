#pragma once

#include "filesystems/FileContentStream.h"
#include "filesystems/iso9660/ISO9660DirectoryEntry.h"
#include "filesystems/iso9660/ISO9660PrimaryVolumeDescriptor.h"
#include "foundation/LocatedDiagnostic.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace kx {

class SectorSource;
class ImageFileSectorSource;

// A directory extent is read whole; a hostile data length may claim up to
// 4 GiB, so reads stop here.
inline constexpr std::uint32_t iso9660MaxDirectoryBytes = 64u * 1024 * 1024;

// The byte offset of the first Joliet supplementary descriptor, or nothing.
std::optional<std::uint64_t> scanISO9660VolumeDescriptorSet(SectorSource& source);
// The first primary descriptor, or nothing.
std::optional<ISO9660PrimaryVolumeDescriptor> readISO9660PrimaryVolumeDescriptor(SectorSource& source);
// The byte offset of the first primary descriptor, or nothing.
std::optional<std::uint64_t> iso9660FindPrimaryDescriptorOffset(SectorSource& source);
// The 2048-byte sector number (16 to 47) of the set terminator, or nothing.
std::optional<std::uint32_t> iso9660FindTerminatorSector(SectorSource& source);

// The entries of a directory extent ("." and ".." left out), sorted; empty
// when nothing can be read. A truncated extent is listed as far as it goes,
// and *diagnostics (when given) gets where and why each cut was made: an
// extent larger than is read or past the source's end, a record that
// crosses its block, a record too short for its identifier.
std::vector<ISO9660DirectoryEntry> readISO9660Directory(SectorSource& source, std::uint32_t extentLBA,
                                                        std::uint32_t dataSize, std::uint16_t blockSize,
                                                        std::uint64_t baseOffset, bool useUCS2Names,
                                                        std::vector<LocatedDiagnostic>* diagnostics = nullptr);

// The same operations on an image file, for the code that prepares or
// performs writes on it.
std::optional<std::uint64_t> iso9660FindJolietDescriptor(ImageFileSectorSource& image);
std::optional<ISO9660PrimaryVolumeDescriptor> iso9660ReadPrimaryDescriptorFromFile(ImageFileSectorSource& image);
std::optional<std::uint32_t> iso9660FindTerminatorSector(ImageFileSectorSource& image);
std::vector<ISO9660DirectoryEntry> iso9660ReadDirectoryFromFile(ImageFileSectorSource& image, std::uint32_t extentLBA,
                                                                std::uint32_t dataSize, std::uint16_t blockSize,
                                                                std::uint64_t baseOffset, bool useUCS2Names);

// A directory's bytes: dataSize bytes (at most iso9660MaxDirectoryBytes) at
// baseOffset + extentLBA × blockSize; shorter at the end of the source.
Bytes iso9660ReadDirectoryBytes(SectorSource& source, std::uint32_t extentLBA, std::uint32_t dataSize,
                                std::uint32_t blockSize, std::uint64_t baseOffset = 0);

// The piece a file is streamed in: a copy-out writes each piece to a file
// as soon as it is read, and a piece that stays in the processor's cache
// between the read and the write costs the kernel far less than a large one.
inline constexpr std::uint64_t kISO9660StreamPieceBytes = 128u << 10;

// A file's dataSize bytes at extentLBA × blockSize handed to the sink piece
// by piece of kISO9660StreamPieceBytes (the export, drag and copy-out of a
// file); complete only when the whole extent lies in the source and the sink
// took it.
FileStreamResult streamISO9660File(SectorSource& source, std::uint32_t extentLBA, std::uint32_t dataSize,
                                   std::uint32_t blockSize, const FileContentSink& sink);

// Sorts by name as a file browser does: case-insensitive first, digits by
// their number (File1, file2, FILE10).
void sortISO9660Entries(std::vector<ISO9660DirectoryEntry>& entries);

} // namespace kx
