/*
 * Turns raw disk bytes into MFT records with decoded attributes and data runs, and reads the
 * streams those runs map. A lookup by record number first parses record 0 where the boot record
 * puts it, takes the runs of its unnamed $DATA, and finds other records through them. Record bytes
 * pass the torn-sector check, then the fixups, then the attribute parser; that order matters,
 * because the fixups overwrite what the check compares. Attributes spread over extension records
 * are gathered through the attribute list and their runs joined by VCN. Streams that do not hold
 * plain bytes are refused with a diagnostic instead of being read.
 */
#include "filesystems/ntfs/NTFSMFTRecord.h"

#include "foundation/ByteReaders.h"
#include "filesystems/BootRecordText.h"
#include "foundation/CheckedMath.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

namespace kx {

namespace {

// Where a VCN lies: its run and the VCN at which that run starts.
struct RunPosition {
    // Points into the vector given to findRun, so the position is good only while that vector
    // lives unchanged.
    const NTFSDataRun* run = nullptr;
    std::uint64_t runStart = 0;
};

// Runs store only their lengths, so the starting VCN is the sum of the counts before them. With
// runs of 4 and 8 clusters, VCN 6 falls in the second, whose runStart is 4. A run of zero clusters
// never matches. A sum past 64 bits ends the search with nothing, so callers may add runStart and
// clusterCount of a found run without a check.
std::optional<RunPosition> findRun(std::uint64_t vcn, const std::vector<NTFSDataRun>& runs) {
    std::uint64_t start = 0;
    for (const auto& run : runs) {
        const auto end = checkedAdd(start, run.clusterCount);
        if (!end) return std::nullopt;
        if (vcn >= start && vcn < *end) return RunPosition{&run, start};
        start = *end;
    }
    return std::nullopt;
}

// Absolute offset of cluster vcn of a non-sparse run; nothing on overflow
// or a negative LCN.
std::optional<std::uint64_t> clusterOffset(const RunPosition& position, std::uint64_t vcn,
                                           std::uint64_t clusterByteSize, std::uint64_t volumeStart) {
    // The run must have an LCN: callers test for a sparse run before they come here.
    const std::int64_t lcn = *position.run->lcn;
    if (lcn < 0) return std::nullopt;
    // A run is contiguous on disk, so the distance from its start carries over: LCN 100, runStart
    // 4 and VCN 6 give cluster 102.
    const auto cluster = checkedAdd<std::uint64_t>(static_cast<std::uint64_t>(lcn), vcn - position.runStart);
    if (!cluster) return std::nullopt;
    const auto bytes = checkedMul(*cluster, clusterByteSize);
    if (!bytes) return std::nullopt;
    return checkedAdd(volumeStart, *bytes);
}

} // namespace

// Builds the value lowest byte first, so the bytes 34 12 give 0x1234. At most eight bytes count,
// since more would shift past 64 bits; a caller with a wider field still has to step over its full
// width itself.
std::uint64_t readLittleEndianField(ByteView bytes, std::int64_t offset, int byteCount) {
    std::uint64_t value = 0;
    for (int i = 0; i < byteCount && i < 8; ++i)
        value |= static_cast<std::uint64_t>(readUInt8(bytes, offset + i)) << (8 * i);
    return value;
}

// Each run is a header byte, a cluster count and a signed LCN delta; the header's low nibble is
// the size of the count, its high nibble that of the delta. The bytes 21 08 00 10 give 8 clusters
// at LCN 4096; then 11 04 F0 gives 4 clusters at 4096 - 16 = 4080. A zero header ends the array,
// and runs decoded before any stop are kept.
std::vector<NTFSDataRun> decodeNTFSDataRuns(ByteView bytes, std::int64_t p) {
    std::vector<NTFSDataRun> runs;
    std::int64_t currentLCN = 0;
    while (runs.size() < kMaxNTFSDataRuns) {
        // An array that reaches the end of the buffer without a zero header ends here instead of
        // reading on.
        if (p < 0 || static_cast<std::uint64_t>(p) >= bytes.size()) break;
        const std::uint8_t header = bytes[static_cast<std::size_t>(p)];
        const int lengthSize = header & 0x0F;
        const int offsetSize = header >> 4;
        // A header without a count size cannot describe a run, so it ends the array just as the
        // zero header does.
        if (header == 0 || lengthSize == 0) break;
        const std::uint64_t count = readLittleEndianField(bytes, p + 1, lengthSize);
        p += 1 + lengthSize;
        // No delta means a sparse run. currentLCN stays as it is, because the next delta counts
        // from the last run that has a place on disk.
        if (offsetSize == 0) {
            runs.push_back({count, std::nullopt});
            continue;
        }
        std::uint64_t raw = readLittleEndianField(bytes, p, offsetSize);
        // Deltas can point backwards, so the top bit of a short field is spread upwards: the
        // single byte F0 becomes -16. A field of eight bytes or more fills the value already, and
        // shifting by 64 would be undefined.
        if (offsetSize < 8 && (raw >> (8 * offsetSize - 1)) & 1) raw |= ~std::uint64_t{0} << (8 * offsetSize);
        const auto delta = static_cast<std::int64_t>(raw);
        const auto lcn = checkedAdd(currentLCN, delta);
        if (!lcn) break;  // an LCN past 64 bits ends the array
        currentLCN = *lcn;
        runs.push_back({count, currentLCN});
        p += offsetSize;
    }
    return runs;
}

// Gives nothing for a VCN that is unmapped or sparse, or whose offset overflows. With the volume
// at 1048576, clusters of 4096 bytes and a first run of 8 clusters at LCN 100, VCN 2 lies at
// 1048576 + 102 * 4096 = 1466368.
std::optional<std::uint64_t> ntfsByteOffsetOfVCN(std::uint64_t vcn, const std::vector<NTFSDataRun>& runs,
                                                 std::uint64_t clusterByteSize, std::uint64_t volumeStart) {
    const auto position = findRun(vcn, runs);
    if (!position || !position->run->lcn) return std::nullopt;
    return clusterOffset(*position, vcn, clusterByteSize, volumeStart);
}

namespace {

// The bytes the runs map, as stored.
FileStreamResult streamRuns(SectorSource& source, const std::vector<NTFSDataRun>& runs, std::uint64_t clusterByteSize,
                            std::uint64_t volumeStart, std::uint64_t streamOffset, std::uint64_t count,
                            const FileContentSink& sink, bool* sparse) {
    FileStreamResult result;
    if (clusterByteSize == 0) return result;
    std::uint64_t position = streamOffset;
    std::uint64_t remaining = count;
    while (remaining > 0) {
        const std::uint64_t vcn = position / clusterByteSize;
        const auto run = findRun(vcn, runs);
        // The runs end before the requested range does; what the sink has received so far stands,
        // but the result is not marked complete.
        if (!run) return result;
        const auto runEndVCN = run->runStart + run->run->clusterCount;
        // The end VCN cannot overflow, as findRun has checked it, but its byte offset can; it then
        // counts as the largest 64-bit value.
        const std::uint64_t runEnd = checkedMul(runEndVCN, clusterByteSize).value_or(~std::uint64_t{0});
        // Goes up to the end of the run or of the request, whichever comes first. With clusters of
        // 4096 bytes, a run over VCNs 0 to 3 and 10000 bytes wanted from position 10000, the piece
        // is 16384 - 10000 = 6384 bytes. The position lies inside the run, so a piece is never
        // empty and the loop moves on.
        const std::uint64_t piece = std::min(remaining, runEnd - position);
        // A hole has no place on disk: the sink gets zeros for it, and the caller learns through
        // *sparse that they were not read.
        if (!run->run->lcn) {
            if (sparse) *sparse = true;
            if (!streamZeros(piece, sink, result)) return result;
        } else {
            const auto start = clusterOffset(*run, vcn, clusterByteSize, volumeStart);
            // clusterOffset gives the start of the cluster, so the position's remainder in it is
            // added: 10000 % 4096 = 1808.
            const auto offset = start ? checkedAdd(*start, position % clusterByteSize) : std::nullopt;
            if (!offset || !streamSourceRange(source, *offset, piece, sink, result)) return result;
        }
        position += piece;
        remaining -= piece;
    }
    result.complete = true;
    return result;
}

// Collects what streamRuns delivers into memory. After a failure, bytes holds whatever arrived
// before it, so callers must look at complete as well.
NTFSStreamRead readRuns(SectorSource& source, const std::vector<NTFSDataRun>& runs, std::uint64_t clusterByteSize,
                        std::uint64_t volumeStart, std::uint64_t streamOffset, std::int64_t count) {
    NTFSStreamRead result;
    if (clusterByteSize == 0 || count < 1) return result;
    bool sparse = false;
    const auto read = streamRuns(source, runs, clusterByteSize, volumeStart, streamOffset,
                                 static_cast<std::uint64_t>(count),
                                 [&result](ByteView piece) {
                                     result.bytes.insert(result.bytes.end(), piece.begin(), piece.end());
                                     return true;
                                 },
                                 &sparse);
    // Structures read this way should not contain holes, so a range that touches one counts as
    // incomplete even though its zeros are in bytes.
    result.complete = read.complete && !sparse;
    return result;
}

// A file reference keeps the record number in its low 48 bits and a sequence number in the upper
// 16, which must be masked off before record numbers are compared or looked up.
constexpr std::uint64_t kRecordNumberMask = (std::uint64_t{1} << 48) - 1;
constexpr std::uint32_t kStandardInformationType = 0x10;
constexpr std::uint32_t kDataStreamType = 0x80;
// The file attributes follow four 8-byte times, hence 4 * 8 = 32.
constexpr std::int64_t kFileAttributesInStandardInformation = 32;

} // namespace

// Describes the one extent held by this record; the overload that takes records joins all extents.
// A resident attribute has no runs and gives nothing. The runs are copied, so the stream does not
// depend on the record afterwards.
std::optional<NTFSAttributeStream> ntfsAttributeStream(const NTFSMFTRecord& record, const NTFSAttribute& attribute) {
    if (attribute.isResident || !attribute.nonResidentRuns) return std::nullopt;
    NTFSAttributeStream stream;
    stream.runs = *attribute.nonResidentRuns;
    stream.flags = attribute.flags;
    stream.recordNumber = record.header.selfReferenceRecordNumber;
    stream.attributeOffset = record.absoluteOffset + static_cast<std::uint64_t>(attribute.offsetInRecord);
    stream.attributeLength = attribute.recordLength;
    return stream;
}

// Merges the extents of one attribute, found by type and exact name, into a single stream. An
// empty name selects the unnamed attribute. Gives nothing when no matching attribute has runs.
std::optional<NTFSAttributeStream> ntfsAttributeStream(const std::vector<NTFSMFTRecord>& records, std::uint32_t type,
                                                       std::string_view name) {
    auto runs = joinedNTFSRuns(records, type, name);
    if (!runs) return std::nullopt;
    // Located at the extent of the lowest VCN; every extent's flags count:
    // one that says compressed is enough to distrust the bytes of all.
    std::optional<NTFSAttributeStream> stream;
    std::uint16_t flags = 0;
    std::uint64_t firstVCN = 0;
    for (const auto& record : records)
        for (const auto& attribute : record.attributes) {
            if (attribute.type != type || attribute.name != name || !attribute.nonResidentRuns) continue;
            // Must come before the VCN test below, which skips extents that are not the lowest;
            // their flags would be lost.
            flags |= attribute.flags;
            const std::uint64_t vcn = attribute.lowestVCN.value_or(0);
            // Of two extents with the same lowest VCN the first one stays, which agrees with the
            // stable sort in joinedNTFSRuns.
            if (stream && firstVCN <= vcn) continue;
            firstVCN = vcn;
            stream = ntfsAttributeStream(record, attribute);
        }
    // The stream is set here: joinedNTFSRuns found an attribute by the same three conditions as
    // the loop, and the parser gives runs to non-resident attributes only. The runs of the single
    // extent are replaced by the joined ones.
    stream->runs = std::move(*runs);
    stream->flags = flags;
    // The file's own attributes can say its data is encrypted when the
    // stream's flags do not.
    if (type == kDataStreamType)
        if (const auto info = findNTFSAttribute(records, kStandardInformationType, ""); info && info->attribute->residentValue)
            stream->fileSaysEncrypted =
                (readUInt32LE(*info->attribute->residentValue, kFileAttributesInStandardInformation) &
                 kNTFSFileAttributeEncrypted) != 0;
    return stream;
}

// The common gate for the stream readers: nothing means the stored bytes can be used as they are.
// Otherwise the diagnostic points at the attribute header the stream was located by, and its
// arguments are the record number and then the raw flags.
std::optional<LocatedDiagnostic> ntfsNotPlainStreamDiagnostic(const NTFSAttributeStream& stream) {
    if (stream.holdsPlainBytes()) return std::nullopt;
    LocatedDiagnostic diagnostic;
    // Compression is named first: such units are what a reader most often meets.
    diagnostic.kind = stream.isCompressed()  ? "ntfs_stream_compressed"
                      : stream.isEncrypted() ? "ntfs_stream_encrypted"
                                             : "ntfs_stream_flags_unknown";
    diagnostic.severity = LocatedDiagnostic::Severity::error;
    diagnostic.structure = "ntfs_structure_mft_record";
    diagnostic.index = static_cast<std::int64_t>(stream.recordNumber);
    diagnostic.offset = stream.attributeOffset;
    diagnostic.length = stream.attributeLength;
    diagnostic.arguments.emplace_back(stream.recordNumber);
    diagnostic.arguments.emplace_back(static_cast<std::uint64_t>(stream.flags));
    return diagnostic;
}

// Refuses a stream that is not plain before the sink is called, so a consumer never receives
// compressed or encrypted bytes as content. Holes are delivered as zeros and do not make the
// result incomplete; *sparse tells of them.
NTFSFileStreamResult streamNTFSStream(SectorSource& source, const NTFSAttributeStream& stream,
                                      std::uint64_t clusterByteSize, std::uint64_t volumeStart, std::uint64_t streamOffset,
                                      std::uint64_t count, const FileContentSink& sink, bool* sparse) {
    NTFSFileStreamResult result;
    if (auto notPlain = ntfsNotPlainStreamDiagnostic(stream)) {
        result.compressed = stream.isCompressed();
        result.encrypted = stream.isEncrypted();
        result.diagnostics.push_back(std::move(*notPlain));
        return result;
    }
    // Assigns only the base part of the result, which leaves its own fields as they were.
    static_cast<FileStreamResult&>(result) =
        streamRuns(source, stream.runs, clusterByteSize, volumeStart, streamOffset, count, sink, sparse);
    return result;
}

// The in-memory counterpart of streamNTFSStream, with the same refusal. It is stricter about
// holes: readRuns leaves the result incomplete when the range touches one.
NTFSStreamRead readNTFSStream(SectorSource& source, const NTFSAttributeStream& stream, std::uint64_t clusterByteSize,
                              std::uint64_t volumeStart, std::uint64_t streamOffset, std::int64_t count) {
    if (auto notPlain = ntfsNotPlainStreamDiagnostic(stream)) {
        NTFSStreamRead result;
        result.compressed = stream.isCompressed();
        result.encrypted = stream.isEncrypted();
        result.diagnostics.push_back(std::move(*notPlain));
        return result;
    }
    return readRuns(source, stream.runs, clusterByteSize, volumeStart, streamOffset, count);
}

// Fills the whole of out or returns false, in which case the front of out may already be
// overwritten. A hole, an unmapped position, a short read and an empty out all give false. It
// gives no diagnostic, so a caller that needs the reason must ask ntfsNotPlainStreamDiagnostic.
bool readNTFSStreamInto(SectorSource& source, const NTFSAttributeStream& stream, std::uint64_t clusterByteSize,
                        std::uint64_t volumeStart, std::uint64_t streamOffset, std::span<std::uint8_t> out) {
    if (!stream.holdsPlainBytes() || clusterByteSize == 0 || out.empty()) return false;
    while (!out.empty()) {
        const auto extent = ntfsStreamExtentAt(streamOffset, stream.runs, clusterByteSize, volumeStart);
        if (!extent) return false;
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(extent->length, out.size()));
        // An extent that starts at the last 64-bit offset has length 0; without the test for an
        // empty piece the loop would never end.
        if (piece == 0 || source.readInto(extent->diskOffset, out.first(piece)) != piece) return false;
        out = out.subspan(piece);
        streamOffset += piece;
    }
    return true;
}

// Tells where a stream position lies on disk and how many bytes follow it contiguously in its run.
// With the volume at 0, clusters of 4096 bytes and a first run of 4 clusters at LCN 100, position
// 5000 is in VCN 1: the disk offset is 101 * 4096 + 904 = 414600 and the length 16384 - 5000 =
// 11384. A following run is not merged even when it is adjacent on disk.
std::optional<NTFSStreamExtent> ntfsStreamExtentAt(std::uint64_t streamOffset, const std::vector<NTFSDataRun>& runs,
                                                   std::uint64_t clusterByteSize, std::uint64_t volumeStart) {
    if (clusterByteSize == 0) return std::nullopt;
    const std::uint64_t vcn = streamOffset / clusterByteSize;
    const auto run = findRun(vcn, runs);
    if (!run || !run->run->lcn) return std::nullopt;
    const auto cluster = clusterOffset(*run, vcn, clusterByteSize, volumeStart);
    const auto start = cluster ? checkedAdd(*cluster, streamOffset % clusterByteSize) : std::nullopt;
    if (!start) return std::nullopt;
    // findRun has checked that the run's end VCN fits; its byte offset may
    // not, and the disk offsets end where 64 bits do.
    constexpr std::uint64_t kLast = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t runEnd = checkedMul(run->runStart + run->run->clusterCount, clusterByteSize).value_or(kLast);
    return NTFSStreamExtent{*start, std::min(runEnd - streamOffset, kLast - *start)};
}

// Compares the last two bytes of each stride with the sequence number that heads the array, and
// gives the position of the first pair that differs, or nothing when all agree. 0 stands for an
// array of the wrong size or one outside the buffer. With a stride of 512, a 1024-byte record
// needs 3 words and is compared at 510 and 1022. Call it before the fixups, which replace those
// very bytes.
std::optional<std::int64_t> ntfsTornSectorEnd(ByteView bytes, std::int64_t arrayOffset, std::int64_t wordCount) {
    const auto size = static_cast<std::int64_t>(bytes.size());
    if (wordCount != size / kNTFSFixupStride + 1 || !rangeFits(arrayOffset, 2 * wordCount, bytes.size())) return 0;
    const std::uint16_t sequenceNumber = readUInt16LE(bytes, arrayOffset);
    for (std::int64_t j = 1; j < wordCount; ++j)
        if (readUInt16LE(bytes, j * kNTFSFixupStride - 2) != sequenceNumber) return j * kNTFSFixupStride - 2;
    return std::nullopt;
}

// Takes the buffer by value, so a caller that moves it in pays for no copy and one that does not
// keeps its own bytes unchanged.
Bytes applyNTFSFixups(Bytes bytes, std::int64_t arrayOffset, std::int64_t wordCount) {
    applyNTFSFixupsInPlace(bytes, arrayOffset, wordCount);
    return bytes;
}

// Puts the saved words of the update sequence array back at the stride ends. Word 0 is the
// sequence number, so the saved words start at 1. Nothing is compared here: a torn record is
// patched as well, and only ntfsTornSectorEnd tells that it was torn.
void applyNTFSFixupsInPlace(std::span<std::uint8_t> bytes, std::int64_t arrayOffset, std::int64_t wordCount) {
    // Fewer than two words means no saved word, and a count of 1 would divide by zero below.
    if (wordCount < 2 || bytes.empty()) return;
    // The stride comes from the buffer and the word count, not from the constant: 1024 bytes with
    // 3 words give 1024 / 2 = 512, so the words go to 510 and 1022.
    const std::uint64_t stride = bytes.size() / static_cast<std::uint64_t>(wordCount - 1);
    // With a stride of 1 the first end - 2 would wrap below zero.
    if (stride <= 1) return;
    for (std::int64_t j = 1; j < wordCount; ++j) {
        const std::uint64_t end = stride * static_cast<std::uint64_t>(j);
        if (end > bytes.size()) break;
        const std::uint16_t word = readUInt16LE(bytes, arrayOffset + 2 * j);
        bytes[end - 2] = static_cast<std::uint8_t>(word);
        bytes[end - 1] = static_cast<std::uint8_t>(word >> 8);
    }
}

// Steps from attribute to attribute by their stored lengths, starting at b, until the end mark
// 0xFFFFFFFF. When it stops for another reason, *cutAt gets the position it could not get past,
// and the attributes before it are still returned. Fixups must already be applied, or attribute
// bytes at sector ends are wrong.
std::vector<NTFSAttribute> parseNTFSAttributes(ByteView record, std::int64_t b, std::optional<std::int64_t>* cutAt) {
    std::vector<NTFSAttribute> attributes;
    const auto cut = [&] {
        if (cutAt) *cutAt = b;
    };
    for (;;) {
        // Only the four type bytes are required at this point, because the end mark may be the
        // last thing in the buffer.
        if (b < 0 || !rangeFits(b, 4, record.size())) {
            cut();
            break;
        }
        const std::uint32_t type = readUInt32LE(record, b);
        if (type == 0xFFFFFFFF) break;
        const std::uint32_t length = rangeFits(b, 8, record.size()) ? readUInt32LE(record, b + 4) : 0;
        // The header fields common to both forms take 16 bytes. The lower bound also keeps the
        // walk moving, as a length of 0 would read the same attribute forever.
        if (length < 16 || !rangeFits(b, static_cast<std::int64_t>(length), record.size())) {
            cut();
            break;
        }
        NTFSAttribute a;
        a.offsetInRecord = static_cast<int>(b);
        a.type = type;
        a.recordLength = length;
        a.nonResidentFlagRaw = readUInt8(record, b + 8);
        a.nameLength = readUInt8(record, b + 9);
        a.nameOffset = readUInt16LE(record, b + 10);
        // The name length counts UTF-16 units, hence two bytes for each; the name's offset counts
        // from the attribute's start.
        if (a.nameLength != 0) a.name = readUTF16LEString(record, b + a.nameOffset, 2 * a.nameLength);
        a.flags = readUInt16LE(record, b + 12);
        a.instance = readUInt16LE(record, b + 14);
        a.isResident = a.nonResidentFlagRaw == 0;
        if (!a.isResident) {
            a.lowestVCN = readUInt64LE(record, b + 16);
            a.highestVCN = readUInt64LE(record, b + 24);
            a.runArrayOffset = readUInt16LE(record, b + 32);
            a.compressionUnitSize = readUInt16LE(record, b + 34);
            a.nonResidentPaddingRaw = readUInt32LE(record, b + 36);
            a.allocatedSize = readUInt64LE(record, b + 40);
            a.realSize = readUInt64LE(record, b + 48);
            a.validDataLength = readUInt64LE(record, b + 56);
            // The header holds this field only when one of these flag bits is set; otherwise the
            // bytes at 64 can already belong to the name or the runs.
            if ((a.flags & 0x80FF) != 0) a.totalAllocated = readUInt64LE(record, b + 64);
            a.nonResidentRuns = decodeNTFSDataRuns(record, b + *a.runArrayOffset);
        } else {
            const std::uint32_t valueLength = readUInt32LE(record, b + 16);
            const int valueOffset = readUInt16LE(record, b + 20);
            a.residentValueOffsetInAttribute = valueOffset;
            // Kept from the record's start as well, so that a place in the value can be turned
            // into a disk offset by adding the record's own.
            a.residentValueOffsetInRecord = a.offsetInRecord + valueOffset;
            a.residentPaddingRaw = readUInt16LE(record, b + 22);
            // A value that does not fit in the record becomes empty, while realSize below keeps
            // the length the header claims. readAttributeList relies on that difference to notice
            // a cut list.
            a.residentValue = valueLength == 0 ? Bytes{} : readBytes(record, b + valueOffset, valueLength).value_or(Bytes{});
            a.allocatedSize = valueLength;
            a.realSize = valueLength;
        }
        attributes.push_back(std::move(a));
        b += length;
    }
    return attributes;
}

// Takes the raw bytes of one record, fixups not yet applied, and gives nothing unless they begin
// with FILE. Torn sectors and a broken attribute walk do not reject the record: they are noted in
// tornSectorEnd and attributesCutAt for the caller to judge.
std::optional<NTFSMFTRecord> parseMFTRecordBytes(Bytes bytes, std::uint64_t absoluteOffset) {
    if (rawText(bytes, 0, 4) != "FILE") return std::nullopt;
    NTFSMFTRecord record;
    record.absoluteOffset = absoluteOffset;
    MFTFileRecordHeader& h = record.header;
    h.signatureValid = true;
    h.updateSequenceArrayOffset = readUInt16LE(bytes, 4);
    h.updateSequenceArraySize = readUInt16LE(bytes, 6);
    h.logFileSequenceNumber = readUInt64LE(bytes, 8);
    h.sequenceNumber = readUInt16LE(bytes, 16);
    h.hardLinkCount = readUInt16LE(bytes, 18);
    h.firstAttributeOffset = readUInt16LE(bytes, 20);
    h.flags = readUInt16LE(bytes, 22);
    h.bytesInUse = readUInt32LE(bytes, 24);
    h.bytesAllocated = readUInt32LE(bytes, 28);
    h.baseFileRecordReference = readUInt64LE(bytes, 32);
    h.nextAttributeNumber = readUInt16LE(bytes, 40);
    h.reserved = readUInt16LE(bytes, 42);
    h.selfReferenceRecordNumber = readUInt32LE(bytes, 44);
    record.tornSectorEnd = ntfsTornSectorEnd(bytes, h.updateSequenceArrayOffset, h.updateSequenceArraySize);
    // The buffer is moved away here, so the header fields and the torn-sector check have to be
    // finished before this line.
    const Bytes fixed = applyNTFSFixups(std::move(bytes), h.updateSequenceArrayOffset, h.updateSequenceArraySize);
    record.attributes = parseNTFSAttributes(fixed, h.firstAttributeOffset, &record.attributesCutAt);
    return record;
}

// Reads the record as one contiguous range, which suits a record whose disk offset is known. A
// short read gives nothing, so the parser never sees part of a record.
std::optional<NTFSMFTRecord> parseMFTRecord(std::uint64_t absoluteOffset, SectorSource& source,
                                            std::int64_t recordSize) {
    // Rejects sizes from a damaged boot record before they lead to a huge read; a positive size
    // also makes the unsigned cast below valid.
    if (recordSize <= 0 || recordSize > kMaxNTFSRecordBytes) return std::nullopt;
    Bytes bytes = source.read(absoluteOffset, recordSize);
    if (bytes.size() != static_cast<std::size_t>(recordSize)) return std::nullopt;
    return parseMFTRecordBytes(std::move(bytes), absoluteOffset);
}

namespace {

constexpr std::uint32_t kAttributeListType = 0x20;
// An attribute list entry: type, length, name length and offset, lowest
// VCN, file reference and attribute number.
constexpr std::uint16_t kMinAttributeListEntry = 26;

// The record's attribute list as read: its bytes up to where it breaks
// (all of them when it does not), and where it breaks.
struct AttributeListRead {
    Bytes bytes;
    std::vector<LocatedDiagnostic> diagnostics;
};

// The pointer leads into base.attributes, so it must not be kept once base is moved or changed.
const NTFSAttribute* attributeListAttribute(const NTFSMFTRecord& base) {
    for (const auto& attribute : base.attributes)
        if (attribute.type == kAttributeListType) return &attribute;
    return nullptr;
}

// Fills in what the list diagnostics share. The first argument is the base record's own number as
// its header states it; the second depends on the kind: flags, a count of bytes, or an entry's
// offset in the list.
LocatedDiagnostic attributeListDiagnostic(const char* kind, const NTFSMFTRecord& base, std::uint64_t offset,
                                          std::uint64_t length, std::uint64_t argument) {
    LocatedDiagnostic diagnostic;
    diagnostic.kind = kind;
    diagnostic.severity = LocatedDiagnostic::Severity::error;
    diagnostic.structure = "ntfs_structure_mft_record";
    diagnostic.index = static_cast<std::int64_t>(base.header.selfReferenceRecordNumber);
    diagnostic.offset = offset;
    diagnostic.length = length;
    diagnostic.arguments = {std::uint64_t{base.header.selfReferenceRecordNumber}, argument};
    return diagnostic;
}

// The record's attribute list: a resident one's value, or its clusters read
// piece by piece up to the first that is sparse, unmapped, past the volume
// or unreadable. Nothing without a list.
std::optional<AttributeListRead> readAttributeList(const NTFSMFTRecord& base, SectorSource& source,
                                                   const NTFSBootRecord& boot, std::uint64_t volumeStart) {
    const NTFSAttribute* attribute = attributeListAttribute(base);
    if (!attribute) return std::nullopt;
    AttributeListRead list;
    // Where the list attribute's header lies on disk; it stands in as the location when the
    // trouble has no disk offset of its own.
    const std::uint64_t header = base.absoluteOffset + static_cast<std::uint64_t>(attribute->offsetInRecord);
    const auto say = [&](const char* kind, std::uint64_t offset, std::uint64_t length, std::uint64_t argument) {
        list.diagnostics.push_back(attributeListDiagnostic(kind, base, offset, length, argument));
    };
    // Compressed or encrypted entries would be taken for record numbers.
    if ((attribute->flags & ~kNTFSSparseFlag) != 0) {
        say("ntfs_attribute_list_flagged", header, attribute->recordLength, attribute->flags);
        return list;
    }
    if (attribute->isResident) {
        // A value that runs past its record is read as none.
        list.bytes = attribute->residentValue.value_or(Bytes{});
        // The parser leaves a value that does not fit empty, so the stored bytes are then fewer
        // than the header claims.
        if (list.bytes.size() < attribute->realSize) say("ntfs_attribute_list_cut", header, attribute->recordLength, list.bytes.size());
        return list;
    }
    const std::uint64_t clusterSize = boot.clusterByteSize();
    const std::vector<NTFSDataRun> noRuns;
    const auto& runs = attribute->nonResidentRuns ? *attribute->nonResidentRuns : noRuns;
    std::uint64_t mappedClusters = 0;
    // Sticks at the largest value on overflow, so damaged counts cannot wrap round to a small
    // total.
    for (const auto& run : runs) mappedClusters = checkedAdd(mappedClusters, run.clusterCount).value_or(~std::uint64_t{0});
    const std::uint64_t mappedBytes = checkedMul(mappedClusters, clusterSize).value_or(~std::uint64_t{0});
    const auto volumeBytes = checkedMul(static_cast<std::uint64_t>(std::max<std::int64_t>(boot.totalSectors, 0)),
                                        std::uint64_t{boot.bytesPerSector});
    // A sector count that is zero, negative or overflows says nothing about the volume's end, so
    // no limit applies then.
    const std::uint64_t volumeEnd =
        volumeBytes && *volumeBytes != 0 ? checkedAdd(volumeStart, *volumeBytes).value_or(~std::uint64_t{0}) : ~std::uint64_t{0};
    // The claimed size comes from disk, so it is capped before memory is filled; a list beyond the
    // cap is read up to it and reported as cut at the end.
    const std::uint64_t wanted = std::min(attribute->realSize, kMaxNTFSAttributeListBytes);
    while (list.bytes.size() < wanted) {
        const std::uint64_t at = list.bytes.size();
        const auto extent = ntfsStreamExtentAt(at, runs, clusterSize, volumeStart);
        // Tells runs that end too early from a hole inside them. With 4096 bytes mapped and a
        // value of 6000, the loop arrives at 4096 and reports a cut; a missing extent below the
        // mapped size is reported as unreadable.
        if (!extent && at >= mappedBytes) {
            // The runs end before the value does.
            say("ntfs_attribute_list_cut", header, attribute->recordLength, at);
            return list;
        }
        if (!extent || extent->diskOffset >= volumeEnd) {
            say("ntfs_attribute_list_unreadable", extent ? extent->diskOffset : header, 0, at);
            return list;
        }
        // Ends at the run, the wanted size or the volume, whichever comes first, so one read never
        // crosses from one run into another or past the volume.
        const std::uint64_t piece = std::min({extent->length, wanted - at, volumeEnd - extent->diskOffset});
        const Bytes got = source.read(extent->diskOffset, static_cast<std::int64_t>(piece));
        list.bytes.insert(list.bytes.end(), got.begin(), got.end());
        // The bytes that did arrive are kept, so entries before the bad spot can still be
        // followed; the diagnostic points just behind them.
        if (got.size() != piece) {
            say("ntfs_attribute_list_unreadable", extent->diskOffset + got.size(), 0, list.bytes.size());
            return list;
        }
    }
    if (attribute->realSize > wanted) say("ntfs_attribute_list_cut", header, attribute->recordLength, wanted);
    return list;
}

// A record an attribute list names, with the offset in the list of the
// first entry that names it.
struct ListedRecord {
    std::uint64_t number = 0;
    std::uint64_t entryOffset = 0;
};

// The records an attribute list names besides the base, in list order,
// once each, up to an entry with no usable length; *brokenAt gets where
// that entry lies in the list.
std::vector<ListedRecord> listedRecords(ByteView list, std::uint64_t baseNumber, std::optional<std::uint64_t>* brokenAt = nullptr) {
    std::vector<ListedRecord> records;
    // Holding the base number from the start leaves out entries for attributes that the base
    // record stores itself. With base 5 and 32-byte entries naming 5, 40, 40 and 41, the result is
    // 40 at offset 32 and 41 at offset 96.
    std::unordered_set<std::uint64_t> seen{baseNumber};
    std::uint64_t at = 0;
    while (at < list.size()) {
        const std::uint16_t length =
            rangeFits(at, kMinAttributeListEntry, list.size()) ? readUInt16LE(list, static_cast<std::int64_t>(at) + 4) : 0;
        // A length below the minimum cannot be stepped over reliably, and 0 would keep the loop in
        // place.
        if (length < kMinAttributeListEntry || !rangeFits(at, length, list.size())) {
            if (brokenAt) *brokenAt = at;
            break;
        }
        const std::uint64_t number = readUInt64LE(list, static_cast<std::int64_t>(at) + 16) & kRecordNumberMask;
        if (seen.insert(number).second) records.push_back({number, at});
        at += length;
    }
    return records;
}

// Where an attribute list entry lies on disk: inside the base record or in
// the list's clusters (at the list attribute's header when they map no such byte).
std::uint64_t attributeListEntryOffset(const NTFSMFTRecord& base, std::uint64_t entryOffset, std::uint64_t clusterSize,
                                       std::uint64_t volumeStart) {
    const NTFSAttribute* attribute = attributeListAttribute(base);
    if (!attribute) return base.absoluteOffset;
    const std::uint64_t header = base.absoluteOffset + static_cast<std::uint64_t>(attribute->offsetInRecord);
    if (attribute->isResident)
        return attribute->residentValueOffsetInRecord
                   ? base.absoluteOffset + static_cast<std::uint64_t>(*attribute->residentValueOffsetInRecord) + entryOffset
                   : header;
    // Also keeps the division below from running with a cluster size of zero.
    if (!attribute->nonResidentRuns || clusterSize == 0) return header;
    const auto cluster = ntfsByteOffsetOfVCN(entryOffset / clusterSize, *attribute->nonResidentRuns, clusterSize, volumeStart);
    return cluster ? checkedAdd(*cluster, entryOffset % clusterSize).value_or(header) : header;
}

// Record n of the $MFT stream the runs map.
std::optional<NTFSMFTRecord> recordThroughRuns(std::uint64_t recordNumber, const std::vector<NTFSDataRun>& runs,
                                               std::uint64_t clusterSize, std::int64_t recordSize, SectorSource& source,
                                               std::uint64_t volumeStart) {
    // Records lie one after another in the stream: with 1024-byte records and 4096-byte clusters,
    // record 6 starts at 6144, which is VCN 1 plus 2048 bytes. clusterSize must not be zero;
    // readMFTMap leaves the runs empty in that case, and recordOfMap then does not call this.
    const auto streamOffset = checkedMul(static_cast<std::uint64_t>(recordSize), recordNumber);
    if (!streamOffset) return std::nullopt;
    const auto start = ntfsByteOffsetOfVCN(*streamOffset / clusterSize, runs, clusterSize, volumeStart);
    if (!start) return std::nullopt;
    // A record may straddle two runs of a fragmented $MFT: read it through
    // the runs rather than contiguously from where it starts.
    NTFSStreamRead read = readRuns(source, runs, clusterSize, volumeStart, *streamOffset, recordSize);
    // A hole makes the read incomplete, so a record that is partly sparse is not parsed from
    // zeros.
    if (!read.complete || read.bytes.size() != static_cast<std::size_t>(recordSize)) return std::nullopt;
    return parseMFTRecordBytes(std::move(read.bytes), *start + *streamOffset % clusterSize);
}

// Record 0 and the runs of the $MFT's $DATA that map every other record.
struct MFTMap {
    NTFSMFTRecord zero;
    std::vector<NTFSDataRun> runs;  // empty when record 0 maps nothing
    std::uint64_t clusterSize = 0;
    std::int64_t recordSize = 0;
};

// Fails only when record 0 cannot be located, read or parsed. If it parses but has no usable
// unnamed $DATA, the map comes back with empty runs, so record 0 itself stays available.
std::optional<MFTMap> readMFTMap(SectorSource& source, const NTFSBootRecord& boot, std::uint64_t volumeStart) {
    MFTMap map;
    map.clusterSize = boot.clusterByteSize();
    map.recordSize = boot.mftRecordByteSize();
    // A negative cluster number must be turned away before the cast below makes it a huge unsigned
    // one.
    if (map.recordSize <= 0 || map.recordSize > kMaxNTFSRecordBytes || boot.mftCluster < 0) return std::nullopt;
    const auto mftBytes = checkedMul(map.clusterSize, static_cast<std::uint64_t>(boot.mftCluster));
    const auto mftStart = mftBytes ? checkedAdd(volumeStart, *mftBytes) : std::nullopt;
    if (!mftStart) return std::nullopt;
    // Record 0 is read straight from the boot record's cluster, since the runs that would map it
    // are inside it.
    auto zero = parseMFTRecord(*mftStart, source, map.recordSize);
    if (!zero) return std::nullopt;
    map.zero = std::move(*zero);
    const NTFSAttribute* data = nullptr;
    for (const auto& attribute : map.zero.attributes) {
        // A named $DATA is a separate stream and must not be taken for the record map.
        if (attribute.type == kDataStreamType && attribute.name.empty()) {
            data = &attribute;
            break;
        }
    }
    if (!data || !data->nonResidentRuns || map.clusterSize == 0) return map;
    map.runs = *data->nonResidentRuns;
    // A much-grown $MFT keeps the later extents of its $DATA in extension
    // records, which the first extent maps.
    if (const auto list = readAttributeList(map.zero, source, boot, volumeStart)) {
        std::vector<NTFSMFTRecord> records{map.zero};
        for (const auto& [number, entryOffset] : listedRecords(list->bytes, 0)) {
            // map.runs keeps the first extent's runs during this loop, so an extension that lies
            // beyond them is not found and adds nothing.
            auto extension = recordThroughRuns(number, map.runs, map.clusterSize, map.recordSize, source, volumeStart);
            if (extension && (extension->header.baseFileRecordReference & kRecordNumberMask) == 0)
                records.push_back(std::move(*extension));
        }
        // Record 0 heads the list, so the join includes the first extent; if nothing can be
        // joined, that extent's runs stay in use.
        if (auto joined = joinedNTFSRuns(records, kDataStreamType, "")) map.runs = std::move(*joined);
    }
    return map;
}

std::optional<NTFSMFTRecord> recordOfMap(std::uint64_t recordNumber, const MFTMap& map, SectorSource& source,
                                         std::uint64_t volumeStart) {
    // Already parsed for the map, and available even when the map has no runs.
    if (recordNumber == 0) return map.zero;
    if (map.runs.empty()) return std::nullopt;
    return recordThroughRuns(recordNumber, map.runs, map.clusterSize, map.recordSize, source, volumeStart);
}

} // namespace

// Builds the $MFT map anew on every call, which costs at least a read of record 0. To fetch a file
// with its extension records use readNTFSFileRecords, which shares one map.
std::optional<NTFSMFTRecord> readMFTRecord(std::uint64_t recordNumber, SectorSource& source,
                                           const NTFSBootRecord& boot, std::uint64_t volumeStart) {
    const auto map = readMFTMap(source, boot, volumeStart);
    if (!map) return std::nullopt;
    return recordOfMap(recordNumber, *map, source, volumeStart);
}

// Gives the base record first and then its extension records in list order. An empty result means
// the base could not be read. diagnostics may be null; the records returned are the same either
// way.
std::vector<NTFSMFTRecord> readNTFSFileRecords(std::uint64_t recordNumber, SectorSource& source,
                                               const NTFSBootRecord& boot, std::uint64_t volumeStart,
                                               std::vector<LocatedDiagnostic>* diagnostics) {
    std::vector<NTFSMFTRecord> records;
    // A record whose attributes stop short has lost those after the break.
    const auto sayIfCut = [&](const NTFSMFTRecord& record, std::uint64_t number) {
        if (!diagnostics || !record.attributesCutAt) return;
        LocatedDiagnostic diagnostic;
        diagnostic.kind = "ntfs_record_attributes_cut";
        diagnostic.severity = LocatedDiagnostic::Severity::error;
        diagnostic.structure = "ntfs_structure_mft_record";
        diagnostic.index = static_cast<std::int64_t>(number);
        diagnostic.offset = record.absoluteOffset + static_cast<std::uint64_t>(*record.attributesCutAt);
        diagnostic.length = 8;
        diagnostic.arguments = {number, static_cast<std::uint64_t>(*record.attributesCutAt)};
        diagnostics->push_back(std::move(diagnostic));
    };
    // One map for all the records, not one per record.
    const auto map = readMFTMap(source, boot, volumeStart);
    auto base = map ? recordOfMap(recordNumber, *map, source, volumeStart) : std::nullopt;
    if (!base) return records;
    sayIfCut(*base, recordNumber);
    // Has to be read before the base is moved into records. The result holds copies and no
    // pointers into the base, so it stays valid after the move.
    const std::optional<AttributeListRead> list = readAttributeList(*base, source, boot, volumeStart);
    records.push_back(std::move(*base));
    if (!list) return records;
    std::optional<std::uint64_t> brokenEntry;
    const auto listed = listedRecords(list->bytes, recordNumber, &brokenEntry);
    if (diagnostics) {
        diagnostics->insert(diagnostics->end(), list->diagnostics.begin(), list->diagnostics.end());
        // A list cut short ends in a part entry: its break is said already.
        if (brokenEntry && list->diagnostics.empty())
            diagnostics->push_back(attributeListDiagnostic(
                "ntfs_attribute_list_entry_unreadable", records.front(),
                attributeListEntryOffset(records.front(), *brokenEntry, boot.clusterByteSize(), volumeStart),
                kMinAttributeListEntry, *brokenEntry));
    }
    // The map is set whenever this is reached, because without it there is no base and the method
    // has already returned.
    for (const auto& [number, entryOffset] : listed) {
        auto extension = recordOfMap(number, *map, source, volumeStart);
        // Only a record that says it extends this file is taken; one that
        // cannot be read, or is torn, leaves what it holds missing or in doubt.
        const bool ours = extension && (extension->header.baseFileRecordReference & kRecordNumberMask) == recordNumber;
        if (diagnostics && (!ours || extension->tornSectorEnd)) {
            LocatedDiagnostic diagnostic;
            diagnostic.kind = ours ? "ntfs_extension_record_torn" : "ntfs_extension_record_unreadable";
            diagnostic.severity = LocatedDiagnostic::Severity::error;
            diagnostic.structure = "ntfs_structure_attribute_list";
            diagnostic.index = static_cast<std::int64_t>(number);
            // Points at the list entry that names the record, because an extension that could not
            // be read has no location of its own.
            diagnostic.offset = attributeListEntryOffset(records.front(), entryOffset, boot.clusterByteSize(), volumeStart);
            diagnostic.length = kMinAttributeListEntry;
            diagnostic.arguments = {number, recordNumber, entryOffset};
            diagnostics->push_back(std::move(diagnostic));
        }
        // A torn extension is still taken: its attributes go into the result, and the diagnostic
        // above marks them as doubtful.
        if (!ours) continue;
        sayIfCut(*extension, number);
        records.push_back(std::move(*extension));
    }
    return records;
}

// Gives the first match in record order, so the base record comes before extensions, and does not
// care whether the attribute is resident. The result points into records, which must outlive it
// and not be resized or changed.
std::optional<NTFSFoundAttribute> findNTFSAttribute(const std::vector<NTFSMFTRecord>& records, std::uint32_t type,
                                                    std::string_view name) {
    for (const auto& record : records)
        for (const auto& attribute : record.attributes)
            if (attribute.type == type && attribute.name == name) return NTFSFoundAttribute{&record, &attribute};
    return std::nullopt;
}

// Puts the extents of one attribute, spread over several records, into one run list that starts at
// VCN 0. Extents of 8 clusters at VCN 0 and 4 clusters at VCN 12 give a run of 8, a sparse run of
// 4 and a run of 4. Gives nothing when no matching attribute has runs.
std::optional<std::vector<NTFSDataRun>> joinedNTFSRuns(const std::vector<NTFSMFTRecord>& records, std::uint32_t type,
                                                       std::string_view name) {
    std::vector<const NTFSAttribute*> extents;
    for (const auto& record : records)
        for (const auto& attribute : record.attributes)
            if (attribute.type == type && attribute.name == name && attribute.nonResidentRuns)
                extents.push_back(&attribute);
    if (extents.empty()) return std::nullopt;
    // Record order need not be VCN order. The sort is stable so that of two extents with the same
    // start the earlier record's wins. lowestVCN can be read directly, as the parser sets it for
    // each attribute that gets runs.
    std::stable_sort(extents.begin(), extents.end(),
                     [](const NTFSAttribute* a, const NTFSAttribute* b) { return *a->lowestVCN < *b->lowestVCN; });
    std::vector<NTFSDataRun> runs;
    std::uint64_t nextVCN = 0;
    for (const NTFSAttribute* extent : extents) {
        const std::uint64_t lowest = extent->lowestVCN.value_or(0);
        // An extent that starts inside what is already joined repeats or overlaps it and is
        // dropped whole; adding it would shift the VCNs of all later runs.
        if (lowest < nextVCN) continue;
        // Run positions are implied by the counts before them, so a missing extent is filled with
        // a sparse run to keep the later ones at their true VCNs.
        if (lowest > nextVCN) runs.push_back({lowest - nextVCN, std::nullopt});
        nextVCN = lowest;
        for (const auto& run : *extent->nonResidentRuns) {
            const auto end = checkedAdd(nextVCN, run.clusterCount);
            // On overflow or at the cap the runs joined so far are returned, with no sign that the
            // list is shorter than the stream.
            if (!end || runs.size() >= kMaxNTFSJoinedRuns) return runs;
            runs.push_back(run);
            nextVCN = *end;
        }
    }
    return runs;
}

// Types without a case come out as their number, among them 0x20, the attribute list type used
// above.
std::string NTFSAttribute::typeName() const {
    switch (type) {
    case 0x10: return "$STANDARD_INFORMATION";
    case 0x30: return "$FILE_NAME";
    case 0x80: return "$DATA";
    case 0x90: return "$INDEX_ROOT";
    case 0xA0: return "$INDEX_ALLOCATION";
    case 0xB0: return "$BITMAP";
    default: return hexNumberText(type);
    }
}

// Measures the first run that has clusters, cut to the stream's real size. With 4 clusters of 4096
// bytes, a real size of 10000 gives 10000 and one of 20000 gives 16384. A resident value is a
// single piece, so its full size is returned. Nothing comes back when there are no runs or all are
// empty.
std::optional<std::uint64_t> NTFSAttribute::firstExtentByteLength(const NTFSBootRecord& record) const {
    if (isResident) return realSize;
    if (!nonResidentRuns) return std::nullopt;
    for (const auto& run : *nonResidentRuns) {
        if (run.clusterCount == 0) continue;
        const auto bytes = checkedMul(run.clusterCount, record.clusterByteSize());
        // If the byte count overflows it counts as the largest value, so the real size decides.
        return std::min(bytes.value_or(~std::uint64_t{0}), realSize);
    }
    return std::nullopt;
}

} // namespace kx
