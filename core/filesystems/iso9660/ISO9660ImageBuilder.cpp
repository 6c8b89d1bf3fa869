/*
 * Builds the fixed structures of an ISO 9660 volume as byte buffers and assembles them into a new
 * 25-block image that holds an empty primary tree and an empty Joliet tree. The descriptor,
 * terminator, path table and dot-record builders share no state; each returns a buffer that
 * makeEmptyISO9660Image copies into place. None of them works out a block address, so the caller
 * must pass addresses that agree across descriptors, path tables and directory records.
 */
#include "filesystems/iso9660/ISO9660ImageBuilder.h"

#include <algorithm>
#include <cstring>

namespace kx {

namespace {

// Overwrites and never grows the buffer, so it must already reach offset + bytes.size().
void put(Bytes& buffer, std::size_t offset, ByteView bytes) {
    std::copy(bytes.begin(), bytes.end(), buffer.begin() + static_cast<std::ptrdiff_t>(offset));
}

void putSpacePadded(Bytes& buffer, std::size_t offset, std::size_t width, std::string_view text) {
    for (std::size_t i = 0; i < width; ++i) {
        buffer[offset + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0x20;
    }
}

void putText(Bytes& buffer, std::size_t offset, std::size_t width, std::string_view text, bool ucs2) {
    if (ucs2) {
        iso9660UCS2Field(buffer, offset, width, text);
    } else {
        putSpacePadded(buffer, offset, width, text);
    }
}

} // namespace

Bytes makeISO9660VolumeDescriptor(const ISO9660VolumeDescriptorValues& v) {
    // Fields are written at fixed offsets up to 881, so the buffer holds at least 2048 bytes even
    // when the block size is 0 or 512.
    const std::size_t size = std::max<std::size_t>(v.blockSize, iso9660DescriptorSize);
    Bytes d(size, 0);
    d[0] = v.type;
    std::memcpy(d.data() + 1, "CD001", 5);
    d[6] = 1;
    putSpacePadded(d, 8, 32, "");
    if (v.ucs2Texts) {
        iso9660UCS2Field(d, 40, 32, v.volumeName);
    } else {
        putSpacePadded(d, 40, 32, iso9660DCharacterName(v.volumeName));
    }
    Bytes numbers;
    iso9660AppendUInt32Both(v.volumeSpaceSize, numbers);
    put(d, 80, numbers);
    if (v.escapeSequence) put(d, 88, *v.escapeSequence);
    numbers.clear();
    // These fields must add up to 36 bytes to fill 120 to 155, right up to the root record at 156:
    // three of 4 bytes, the 8-byte path table size, then four 4-byte addresses. The two zeros say
    // that there are no optional path tables.
    iso9660AppendUInt16Both(1, numbers);
    iso9660AppendUInt16Both(1, numbers);
    iso9660AppendUInt16Both(static_cast<std::uint16_t>(v.blockSize), numbers);
    iso9660AppendUInt32Both(v.pathTableSize, numbers);
    iso9660AppendUInt32LE(v.typeLPathTableLBA, numbers);
    iso9660AppendUInt32LE(0, numbers);
    iso9660AppendUInt32BE(v.typeMPathTableLBA, numbers);
    iso9660AppendUInt32BE(0, numbers);
    put(d, 120, numbers);
    put(d, 156, iso9660DotRecord(0x00, v.rootExtentLBA, v.rootDataSize, v.date));
    putText(d, 190, 128, "", v.ucs2Texts);
    putText(d, 318, 128, "", v.ucs2Texts);
    putText(d, 446, 128, "", v.ucs2Texts);
    putText(d, 574, 128, "KESTRELIX", v.ucs2Texts);
    putText(d, 702, 37, "", v.ucs2Texts);
    putText(d, 739, 37, "", v.ucs2Texts);
    putText(d, 776, 37, "", v.ucs2Texts);
    put(d, 813, iso9660VolumeDate(v.date));
    put(d, 830, iso9660VolumeDate(v.date));
    put(d, 847, iso9660UnsetVolumeDate());
    put(d, 864, iso9660UnsetVolumeDate());
    d[881] = 1;
    d.resize(v.blockSize == 0 ? iso9660DescriptorSize : std::max<std::size_t>(v.blockSize, iso9660DescriptorSize));
    return d;
}

Bytes makeISO9660Terminator(std::uint32_t blockSize) {
    Bytes t(std::max<std::size_t>(blockSize, 7), 0);
    t[0] = 255;
    std::memcpy(t.data() + 1, "CD001", 5);
    t[6] = 1;
    return t;
}

Bytes makeISO9660PathTable(std::uint32_t rootLBA, std::uint32_t blockSize, ISO9660PathTableOrder order) {
    // The table is 2 + 4 + 2 + 2 = 10 bytes before padding, which is the default of pathTableSize;
    // the two have to change together.
    Bytes table{1, 0};
    if (order == ISO9660PathTableOrder::typeL) {
        iso9660AppendUInt32LE(rootLBA, table);
        table.push_back(0x01);
        table.push_back(0x00);
    } else {
        iso9660AppendUInt32BE(rootLBA, table);
        table.push_back(0x00);
        table.push_back(0x01);
    }
    table.push_back(0x00);
    table.push_back(0x00);
    // Padding needs a multiple above zero, so block size 0 becomes 1 and leaves the 10 bytes
    // unpadded.
    iso9660PadToMultiple(table, blockSize == 0 ? 1 : blockSize);
    return table;
}

Bytes iso9660DotRecord(std::uint8_t identifier, std::uint32_t extentLBA, std::uint32_t dataSize, ISO9660Date date) {
    // The braces give two bytes, 34 and 0, not 34 zeros. The fields below add 8 + 8 + 7 + 9 = 32
    // bytes, which makes the record as long as its first byte says.
    Bytes r{34, 0};
    iso9660AppendUInt32Both(extentLBA, r);
    iso9660AppendUInt32Both(dataSize, r);
    Bytes recorded = iso9660RecordDate(date);
    r.insert(r.end(), recorded.begin(), recorded.end());
    r.push_back(0x02);
    r.push_back(0);
    r.push_back(0);
    iso9660AppendUInt16Both(1, r);
    r.push_back(1);
    r.push_back(identifier);
    return r;
}

Bytes makeEmptyISO9660Image(std::string_view volumeName, ISO9660Date date) {
    constexpr std::uint32_t b = 2048;
    Bytes image(iso9660EmptyImageBlocks * b, 0);
    // Takes exactly one block from the buffer, so each builder's result must be at least 2048
    // bytes long.
    auto putBlock = [&](std::uint32_t block, const Bytes& bytes) { put(image, block * b, ByteView(bytes).first(b)); };

    ISO9660VolumeDescriptorValues primary;
    primary.type = 1;
    primary.volumeName = volumeName;
    primary.blockSize = b;
    primary.volumeSpaceSize = iso9660EmptyImageBlocks;
    primary.typeLPathTableLBA = 20;
    primary.typeMPathTableLBA = 21;
    primary.rootExtentLBA = 19;
    primary.rootDataSize = b;
    primary.date = date;
    putBlock(16, makeISO9660VolumeDescriptor(primary));

    ISO9660VolumeDescriptorValues joliet = primary;
    joliet.type = 2;
    joliet.escapeSequence = iso9660JolietEscape;
    joliet.ucs2Texts = true;
    joliet.typeLPathTableLBA = 23;
    joliet.typeMPathTableLBA = 24;
    joliet.rootExtentLBA = 22;
    putBlock(17, makeISO9660VolumeDescriptor(joliet));
    putBlock(18, makeISO9660Terminator(b));

    // Each tree takes three blocks in a row: directory, type L table, type M table. Roots 19 and
    // 22 thus give tables at 20, 21 and 23, 24, the addresses set in the descriptors above. A root
    // is its own parent, so both dot records carry the same extent.
    for (std::uint32_t root : {19u, 22u}) {
        Bytes directory = iso9660DotRecord(0x00, root, b, date);
        Bytes parent = iso9660DotRecord(0x01, root, b, date);
        directory.insert(directory.end(), parent.begin(), parent.end());
        iso9660PadToMultiple(directory, b);
        putBlock(root, directory);
        putBlock(root + 1, makeISO9660PathTable(root, b, ISO9660PathTableOrder::typeL));
        putBlock(root + 2, makeISO9660PathTable(root, b, ISO9660PathTableOrder::typeM));
    }
    return image;
}

} // namespace kx
