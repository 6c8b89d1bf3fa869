#pragma once

#include "foundation/Bytes.h"

#include <optional>
#include <string>
#include <string_view>

namespace kx {

enum class DiskFileSystemType { fat12, fat16, fat32, exFAT, ntfs, apfs, hfsPlus, unknown };

// "FAT12" … "HFS+"; the localized unknown-type text for unknown.
std::string displayName(DiskFileSystemType type);

// Classifies a volume by its first sector and its leading bytes (whole
// sectors covering at least its first 2048 bytes).
DiskFileSystemType detectVolumeFileSystemType(ByteView firstSector, ByteView leadingBytes);

// Judges the BPB of one sector alone: fat12, fat16, fat32 or nothing.
std::optional<DiskFileSystemType> detectFATFileSystemType(ByteView sector);

// The first of "FAT12", "FAT16", "FAT32" the label contains.
std::optional<DiskFileSystemType> fatTypeFromLabel(std::string_view label);

bool isFATFamily(DiskFileSystemType type);

} // namespace kx
