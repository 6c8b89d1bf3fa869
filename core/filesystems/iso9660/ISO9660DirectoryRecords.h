#pragma once

#include "foundation/Bytes.h"

#include <cstdint>
#include <functional>
#include <string>

namespace kx {

// Where one directory record lies in a directory's bytes.
struct ISO9660RecordSpan {
    std::size_t offset = 0;
    std::size_t length = 0;
    std::size_t blockStart = 0;
    std::size_t blockEnd = 0; // the smaller of the byte count and the next block boundary
};

enum class ISO9660WalkEnd {
    complete,      // every record up to the end of the bytes was visited
    crossedBlock,  // a record would cross its block: the walk stopped there
    stopped,       // the visitor asked to stop
};

// The block size to count offsets in: 0 counts as 1.
inline std::uint32_t iso9660EffectiveBlockSize(std::uint32_t blockSize) { return blockSize == 0 ? 1 : blockSize; }

// Visits the records of a directory's bytes in order. A length byte 0 jumps
// to the next block; a record that would cross its block ends the walk.
// The visitor answers false to stop.
ISO9660WalkEnd iso9660WalkRecords(ByteView directory, std::uint32_t blockSize,
                                  const std::function<bool(const ISO9660RecordSpan&)>& visit);

// The record's identifier bytes (empty when they reach past the record).
ByteView iso9660RecordIdentifier(ByteView record);
bool iso9660RecordIsDirectory(ByteView record);
// Whether the length byte of the record at span agrees with what it holds
// and with what follows: after the identifier (and its pad byte) only
// system use entries (SUSP or CD-XA) or zeros, and after the record the
// zeros that end a block or a record whose both-endian fields agree. A
// length that reaches into the next record, or stops inside its own, fails
// one or the other. A record whose identifier alone reaches past it, with
// a sound record after it, has a damaged identifier length instead.
bool iso9660RecordLengthFits(ByteView directory, const ISO9660RecordSpan& span);
// True for the "." and ".." records (identifier 0x00 or 0x01).
bool iso9660RecordIsDotOrDotDot(ByteView record);
// The name as listings present it: UCS-2 names whole, primary directory names
// whole, primary file names without ";version" and one trailing ".".
std::string iso9660PresentedName(ByteView identifier, bool isDirectory, bool ucs2Names);

// The directory bytes for records placed in order: no record crosses a
// block, tails are zero, the result is whole blocks (empty for no records).
Bytes iso9660LayoutDirectoryRecords(const std::vector<Bytes>& records, std::uint32_t blockSize);

// The order ISO 9660 keeps records in: "." and ".." first, then by name and
// extension (each padded with spaces), then by version, highest first.
// Joliet identifiers compare as their big-endian code units.
bool iso9660RecordIdentifierLess(ByteView a, ByteView b, bool ucs2Names);

} // namespace kx
