#pragma once

#include "disk/SectorSource.h"
#include "filesystems/FileContentStream.h"
#include "filesystems/ntfs/NTFSBootRecord.h"
#include "foundation/LocatedDiagnostic.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

struct MFTFileRecordHeader {
    bool signatureValid = false;
    std::uint16_t updateSequenceArrayOffset = 0;
    std::uint16_t updateSequenceArraySize = 0;
    std::uint64_t logFileSequenceNumber = 0;
    std::uint16_t sequenceNumber = 0;
    std::uint16_t hardLinkCount = 0;
    std::uint16_t firstAttributeOffset = 0;
    std::uint16_t flags = 0;
    std::uint32_t bytesInUse = 0;
    std::uint32_t bytesAllocated = 0;
    std::uint64_t baseFileRecordReference = 0;
    std::uint16_t nextAttributeNumber = 0;
    std::uint16_t reserved = 0;
    std::uint32_t selfReferenceRecordNumber = 0;

    bool operator==(const MFTFileRecordHeader&) const = default;
};

// One mapping pair: a run of clusters, at an LCN or sparse (no LCN).
struct NTFSDataRun {
    std::uint64_t clusterCount = 0;
    std::optional<std::int64_t> lcn;

    bool operator==(const NTFSDataRun&) const = default;
};

struct NTFSAttribute {
    int offsetInRecord = 0;
    std::uint32_t type = 0;
    std::uint32_t recordLength = 0;
    std::string name;
    int nameLength = 0;
    int nameOffset = 0;
    std::uint8_t nonResidentFlagRaw = 0;
    std::uint16_t flags = 0;
    std::uint16_t instance = 0;
    bool isResident = true;
    // Resident attributes only.
    std::optional<Bytes> residentValue;
    std::optional<int> residentValueOffsetInRecord;
    std::optional<int> residentValueOffsetInAttribute;
    // Non-resident attributes only.
    std::optional<std::vector<NTFSDataRun>> nonResidentRuns;
    std::optional<std::uint64_t> lowestVCN;
    std::optional<std::uint64_t> highestVCN;
    std::optional<int> runArrayOffset;
    std::optional<std::uint16_t> compressionUnitSize;
    std::uint64_t allocatedSize = 0;
    std::uint64_t realSize = 0;
    std::optional<std::uint64_t> validDataLength;
    std::optional<std::uint64_t> totalAllocated;
    std::optional<std::uint16_t> residentPaddingRaw;
    std::optional<std::uint32_t> nonResidentPaddingRaw;

    std::string typeName() const;
    // Length shown when jumping to the attribute's bytes.
    std::optional<std::uint64_t> firstExtentByteLength(const NTFSBootRecord& record) const;

    bool operator==(const NTFSAttribute&) const = default;
};

struct NTFSMFTRecord {
    std::uint64_t absoluteOffset = 0;
    MFTFileRecordHeader header;
    std::vector<NTFSAttribute> attributes;
    // Where the record as read fails its update sequence (ntfsTornSectorEnd).
    std::optional<std::int64_t> tornSectorEnd;
    // Where the attributes stop before their end marker: an attribute
    // whose length is too short or leaves the record; any after it are lost.
    std::optional<std::int64_t> attributesCutAt;

    bool operator==(const NTFSMFTRecord&) const = default;
};

// Record and index block sizes beyond this are taken as corrupt; real
// volumes use 1 KiB to 4 KiB.
inline constexpr std::int64_t kMaxNTFSRecordBytes = 1024 * 1024;
// At most this many mapping pairs are decoded from one array.
inline constexpr std::size_t kMaxNTFSDataRuns = 100000;

// Record n of the MFT, found through the runs of the MFT's own $DATA.
std::optional<NTFSMFTRecord> readMFTRecord(std::uint64_t recordNumber, SectorSource& source,
                                           const NTFSBootRecord& record, std::uint64_t volumeStart);
// The record of recordSize bytes at an absolute offset.
std::optional<NTFSMFTRecord> parseMFTRecord(std::uint64_t absoluteOffset, SectorSource& source,
                                            std::int64_t recordSize);
// The record in bytes already read (from absoluteOffset on).
std::optional<NTFSMFTRecord> parseMFTRecordBytes(Bytes bytes, std::uint64_t absoluteOffset);

Bytes applyNTFSFixups(Bytes bytes, std::int64_t arrayOffset, std::int64_t wordCount);
// The same in place, for a structure read into a larger buffer.
void applyNTFSFixupsInPlace(std::span<std::uint8_t> bytes, std::int64_t arrayOffset, std::int64_t wordCount);
// Update sequences protect each 512 bytes of a record or index block.
inline constexpr std::int64_t kNTFSFixupStride = 512;
// The first sector end of a structure, as read and before its fixups, that
// does not carry its update sequence number (0 when the array does not
// cover one stride per sector): it was torn in writing or is damaged, and
// its bytes may not be what was written.
std::optional<std::int64_t> ntfsTornSectorEnd(ByteView bytes, std::int64_t arrayOffset, std::int64_t wordCount);
// cutAt, when given, is set where the walk stopped before the end marker.
std::vector<NTFSAttribute> parseNTFSAttributes(ByteView record, std::int64_t firstAttributeOffset,
                                               std::optional<std::int64_t>* cutAt = nullptr);
std::vector<NTFSDataRun> decodeNTFSDataRuns(ByteView bytes, std::int64_t offset);
std::uint64_t readLittleEndianField(ByteView bytes, std::int64_t offset, int byteCount);
std::optional<std::uint64_t> ntfsByteOffsetOfVCN(std::uint64_t vcn, const std::vector<NTFSDataRun>& runs,
                                                 std::uint64_t clusterByteSize, std::uint64_t volumeStart);

// A file's records: its base record first, then the extension records its
// $ATTRIBUTE_LIST names (resident or not), each read once and kept only
// when it names the base record as its own. Nothing without a base record.
// *diagnostics (when given) gets each listed record that could not be read
// or is not the file's, and each torn one, at the list entry naming it; and
// a list that is flagged, cannot be read, is cut short or holds an entry of
// no usable length, at the list's attribute or the disk offset where it
// breaks. The records named before the break are still read.
std::vector<NTFSMFTRecord> readNTFSFileRecords(std::uint64_t recordNumber, SectorSource& source,
                                               const NTFSBootRecord& record, std::uint64_t volumeStart,
                                               std::vector<LocatedDiagnostic>* diagnostics = nullptr);

// The first attribute of the type and name in any of the records, with the
// record that holds it.
struct NTFSFoundAttribute {
    const NTFSMFTRecord* record = nullptr;
    const NTFSAttribute* attribute = nullptr;
};
std::optional<NTFSFoundAttribute> findNTFSAttribute(const std::vector<NTFSMFTRecord>& records, std::uint32_t type,
                                                    std::string_view name);

// The runs of a non-resident attribute whose extents may lie in several
// records, joined in VCN order; a VCN gap between extents becomes a sparse
// run, and an extent that overlaps what came before is left out. Nothing
// when no record holds a non-resident extent of it.
std::optional<std::vector<NTFSDataRun>> joinedNTFSRuns(const std::vector<NTFSMFTRecord>& records, std::uint32_t type,
                                                       std::string_view name);

// Attribute lists larger than this are taken as corrupt.
inline constexpr std::uint64_t kMaxNTFSAttributeListBytes = 256 * 1024;
// Joined runs stop growing at this count.
inline constexpr std::size_t kMaxNTFSJoinedRuns = 1000000;

// Attribute flags: any bit of the low byte marks a compressed stream, 0x4000
// an encrypted one, 0x8000 a sparse one; no other bit has a meaning here.
inline constexpr std::uint16_t kNTFSCompressionMask = 0x00FF;
inline constexpr std::uint16_t kNTFSEncryptedFlag = 0x4000;
inline constexpr std::uint16_t kNTFSSparseFlag = 0x8000;
inline constexpr std::uint16_t kNTFSKnownAttributeFlags = kNTFSCompressionMask | kNTFSEncryptedFlag | kNTFSSparseFlag;
// The file attribute of $STANDARD_INFORMATION that marks encrypted data.
inline constexpr std::uint32_t kNTFSFileAttributeEncrypted = 0x4000;

// A non-resident attribute's stream as its records describe it: its runs
// (joined across its extents in VCN order), its flags and where its first
// extent lies, so that a read can say where what it could not hand out is.
struct NTFSAttributeStream {
    std::vector<NTFSDataRun> runs;
    std::uint16_t flags = 0;            // of all its extents together
    bool fileSaysEncrypted = false;     // $DATA of a file whose $STANDARD_INFORMATION says encrypted
    std::uint64_t recordNumber = 0;     // of the record that holds the first extent
    std::uint64_t attributeOffset = 0;  // absolute offset of the first extent's header
    std::uint32_t attributeLength = 0;

    // Compressed streams hold compression units, encrypted ones cipher
    // text, and a flag of no known meaning may say either: none of them
    // holds the stream's plain bytes, and none is decoded.
    bool isCompressed() const { return (flags & kNTFSCompressionMask) != 0; }
    bool isEncrypted() const { return (flags & kNTFSEncryptedFlag) != 0 || fileSaysEncrypted; }
    bool hasUnknownFlags() const { return (flags & ~kNTFSKnownAttributeFlags) != 0; }
    bool holdsPlainBytes() const { return !isCompressed() && !isEncrypted() && !hasUnknownFlags(); }
};
// The stream of one non-resident attribute of a record; nothing for a resident one.
std::optional<NTFSAttributeStream> ntfsAttributeStream(const NTFSMFTRecord& record, const NTFSAttribute& attribute);
// The stream of the attribute of that type and name in a file's records;
// nothing when no record holds a non-resident extent of it.
std::optional<NTFSAttributeStream> ntfsAttributeStream(const std::vector<NTFSMFTRecord>& records, std::uint32_t type,
                                                       std::string_view name);
// What a read says of a stream that holds no plain bytes (compressed,
// encrypted or flagged otherwise), located at its first extent; nothing
// for a plain one.
std::optional<LocatedDiagnostic> ntfsNotPlainStreamDiagnostic(const NTFSAttributeStream& stream);

// Bytes of an attribute's stream, read piece by piece through its runs. A
// stream that holds no plain bytes gives none: not complete, compressed or
// encrypted as its flags say, and its diagnostic.
struct NTFSStreamRead {
    Bytes bytes;          // sparse pieces come back as zeros
    bool complete = false;  // every byte came from an allocated run and was read
    bool compressed = false;
    bool encrypted = false;
    std::vector<LocatedDiagnostic> diagnostics;
};
NTFSStreamRead readNTFSStream(SectorSource& source, const NTFSAttributeStream& stream, std::uint64_t clusterByteSize,
                              std::uint64_t volumeStart, std::uint64_t streamOffset, std::int64_t count);
// The same bytes read straight into out, without a buffer of their own: true
// when every byte lay in an allocated run and was read (out is then filled),
// false for a stream that holds no plain bytes, a sparse stretch or a failed
// read (out's bytes are then of no use).
bool readNTFSStreamInto(SectorSource& source, const NTFSAttributeStream& stream, std::uint64_t clusterByteSize,
                        std::uint64_t volumeStart, std::uint64_t streamOffset, std::span<std::uint8_t> out);

// Where a byte of a stream lies on disk and how many bytes from it on lie
// there one after the other, to the end of its run; nothing in a sparse
// run, past the runs, or where the run's disk offsets do not fit in 64 bits.
struct NTFSStreamExtent {
    std::uint64_t diskOffset = 0;
    std::uint64_t length = 0;
};
std::optional<NTFSStreamExtent> ntfsStreamExtentAt(std::uint64_t streamOffset, const std::vector<NTFSDataRun>& runs,
                                                   std::uint64_t clusterByteSize, std::uint64_t volumeStart);

// The same bytes handed to the sink piece by piece (sparse stretches as
// zeros, *sparse then set), never more than kFileStreamPieceBytes held: for
// a file's $DATA in export, copy-out and the hex screen. complete: every
// byte lay in a run and the sink took it. A stream that holds no plain bytes
// hands the sink nothing, so that no caller takes its compression units or
// cipher text for the file's content.
struct NTFSFileStreamResult : FileStreamResult {
    bool compressed = false;
    bool encrypted = false;
    std::vector<LocatedDiagnostic> diagnostics;
};
NTFSFileStreamResult streamNTFSStream(SectorSource& source, const NTFSAttributeStream& stream,
                                      std::uint64_t clusterByteSize, std::uint64_t volumeStart, std::uint64_t streamOffset,
                                      std::uint64_t count, const FileContentSink& sink, bool* sparse = nullptr);

} // namespace kx
