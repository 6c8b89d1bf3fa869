/*
 * Checks the ISO 9660 encoders, the descriptor parser, the record layout and the identifier order
 * against fixed bytes, then builds whole empty images and reads their descriptors back. Dates are
 * written in the process's time zone, so ZoneScope changes it for single checks, and the checks
 * outside such a scope expect UTC.
 */
#include "filesystems/iso9660/ISO9660DirectoryRecords.h"
#include "filesystems/iso9660/ISO9660Format.h"
#include "filesystems/iso9660/ISO9660ImageBuilder.h"
#include "filesystems/iso9660/ISO9660PrimaryVolumeDescriptor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace kx {
namespace {

using namespace std::chrono;

// Builds the time point from UTC fields, so the value itself doesn't depend on TZ.
ISO9660Date utc(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0) {
    return sys_days(year(y) / month(m) / day(d)) + hours(hh) + minutes(mm) + seconds(ss);
}

// Sets TZ for one scope; dates are written in the current time zone.
class ZoneScope {
public:
    // TZ belongs to the whole process, so no other thread should handle local time during the
    // scope. tzset makes the C library take up the new value.
    explicit ZoneScope(const char* zone) {
        // Copied into a string first, because setenv may invalidate the pointer from getenv.
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ZoneScope() {
        ::setenv("TZ", old_.c_str(), 1);
        ::tzset();
    }

private:
    // Stays in force if TZ was not set: the destructor then sets UTC instead of removing the
    // variable.
    std::string old_ = "UTC";
};

TEST(ISO9660Format, RecordDatesDecode) {
    // The year counts from 1900, so 124 is 2024. The last byte is the offset from UTC in quarter
    // hours.
    Bytes d{124, 5, 17, 13, 45, 30, 0};
    EXPECT_EQ(iso9660DecodeRecordDate(d, 0), utc(2024, 5, 17, 13, 45, 30));
    // +9 hours: the same wall time is nine hours earlier in UTC.
    d[6] = 0x24;
    // 0x24 is 36 quarter hours, or 540 minutes.
    EXPECT_EQ(iso9660DecodeRecordDate(d, 0), utc(2024, 5, 17, 4, 45, 30));
    // An offset beyond any time zone: the components count as local time (UTC here).
    d[6] = 0x7F;
    // 0x7F is 127 quarter hours, almost 32 hours.
    EXPECT_EQ(iso9660DecodeRecordDate(d, 0), utc(2024, 5, 17, 13, 45, 30));
    for (auto [m, day] : {std::pair{0, 1}, {13, 1}, {1, 0}, {1, 32}}) {
        Bytes bad{124, static_cast<std::uint8_t>(m), static_cast<std::uint8_t>(day), 0, 0, 0, 0};
        EXPECT_FALSE(iso9660DecodeRecordDate(bad, 0)) << m << "/" << day;
    }
    // Bytes past the end read as 0, so the month is 0: no date.
    EXPECT_FALSE(iso9660DecodeRecordDate(d, 3));
    EXPECT_FALSE(iso9660DecodeRecordDate(d, -1));
}

TEST(ISO9660Format, DatesEncodeInTheCurrentZone) {
    EXPECT_EQ(iso9660RecordDate(utc(2024, 5, 17, 13, 45, 30)), (Bytes{124, 5, 17, 13, 45, 30, 0}));
    // The year has one byte, so it is clamped: 1850 lies before 1900 and gives 0, and 2200 would
    // need 300 and gives 255.
    EXPECT_EQ(iso9660RecordDate(utc(1850, 1, 1))[0], 0);
    EXPECT_EQ(iso9660RecordDate(utc(2200, 1, 1))[0], 255);
    Bytes volume = iso9660VolumeDate(utc(2024, 5, 17, 13, 45, 30));
    // Sixteen digits, the last two for hundredths of a second; the offset follows as a binary
    // byte.
    EXPECT_EQ(std::string(volume.begin(), volume.begin() + 16), "2024051713453000");
    EXPECT_EQ(volume[16], 0);
    {
        // In a POSIX zone string a minus sign means east of UTC. Midnight UTC becomes 05:30, and
        // 330 minutes make 22 quarter hours.
        ZoneScope zone("IST-5:30");
        EXPECT_EQ(iso9660RecordDate(utc(2024, 5, 17, 0, 0, 0)), (Bytes{124, 5, 17, 5, 30, 0, 22}));
    }
    {
        ZoneScope zone("NST3:30");
        // West of UTC the offset is negative: -210 minutes are -14 quarter hours, 0xF2 as a signed
        // byte.
        EXPECT_EQ(iso9660RecordDate(utc(2024, 5, 17, 12, 0, 0))[6], 0xF2);
    }
    Bytes unset = iso9660UnsetVolumeDate();
    // An unset date consists of digit characters '0', not zero bytes.
    EXPECT_EQ(std::string(unset.begin(), unset.begin() + 16), "0000000000000000");
    EXPECT_EQ(unset.size(), 17u);
}

TEST(ISO9660Format, DCharacterNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"read me.txt", "READ_ME.TXT"},
        {"", ""},
        {"straße", "STRASSE"},
        {"e\xCC\x81t\xC3\xA9", "_T_"}, // a combining accent belongs to its letter
        {"a-b+c", "A_B_C"},
        {"0123456789012345678901234567890123456789", "012345678901234567890123456789"},
    };
    // The limit of 30 applies to the converted name, which can be longer than the text: "straße"
    // grows from six letters to seven.
    for (auto [text, expected] : cases) EXPECT_EQ(iso9660DCharacterName(text), expected) << text;
}

TEST(ISO9660Format, UCS2FieldsKeepTheirWidth) {
    // The filler 0xAA reveals any write outside the field, which covers bytes 1 to 37.
    Bytes buffer(40, 0xAA);
    iso9660UCS2Field(buffer, 1, 37, "");
    for (int i = 0; i < 18; ++i) {
        EXPECT_EQ(buffer[1 + 2 * i], 0x00);
        EXPECT_EQ(buffer[2 + 2 * i], 0x20);
    }
    // The odd width leaves one byte after 18 pairs, which is set to zero.
    EXPECT_EQ(buffer[37], 0x00);
    EXPECT_EQ(buffer[38], 0xAA);
    EXPECT_EQ(buffer.size(), 40u);

    Bytes name(32, 0);
    // 32 bytes hold 16 characters, so 'p' is the last one kept.
    iso9660UCS2Field(name, 0, 32, "abcdefghijklmnopqrst");
    EXPECT_EQ(name[30], 0x00);
    EXPECT_EQ(name[31], 'p');
}

TEST(ISO9660Format, NumberFields) {
    Bytes b;
    iso9660AppendUInt16Both(0x1234, b);
    iso9660AppendUInt32LE(0x01020304, b);
    iso9660AppendUInt32BE(0x01020304, b);
    // The "Both" form stores the little-endian value first and the big-endian one after it.
    EXPECT_EQ(b, (Bytes{0x34, 0x12, 0x12, 0x34, 4, 3, 2, 1, 1, 2, 3, 4}));
    iso9660PadToMultiple(b, 8);
    EXPECT_EQ(b.size(), 16u);
    // A size that is already a multiple stays as it is.
    iso9660PadToMultiple(b, 8);
    EXPECT_EQ(b.size(), 16u);
}

TEST(ISO9660Format, DescriptorParseToleratesShortAndPaddedBytes) {
    // The buffer ends inside the descriptor, so fields beyond byte 99 must come out as zero or
    // empty.
    Bytes bytes(100, 0);
    bytes[0] = 1;
    std::copy_n("CD001", 5, bytes.begin() + 1);
    std::string volume = "  MY_DISK";
    std::copy(volume.begin(), volume.end(), bytes.begin() + 40);
    bytes[80] = 25;
    auto d = ISO9660PrimaryVolumeDescriptor::parse(bytes, false);
    EXPECT_EQ(d.type, 1);
    EXPECT_EQ(d.signature, "CD001");
    // The leading spaces are dropped, and so are the zero bytes after the name.
    EXPECT_EQ(d.volumeIdentifier, "MY_DISK");
    EXPECT_EQ(d.numberOfSectors, 25u);
    EXPECT_EQ(d.sizeOfSector, 0);
    EXPECT_EQ(d.application, "");
    EXPECT_EQ(d.zero2, "");
    // The field starts at byte 88 and is shown as two hex digits per byte.
    EXPECT_EQ(d.null3, std::string(24, '0')); // only the 12 bytes that exist
    EXPECT_EQ(ISO9660PrimaryVolumeDescriptor::parse({}, true), ISO9660PrimaryVolumeDescriptor{});
}

TEST(ISO9660Format, NewImageDescriptors) {
    Bytes image = makeEmptyISO9660Image("photos 2024", utc(2024, 5, 17, 13, 45, 30));
    // 25 sectors of 2048 bytes: 16 before the descriptors, and the last one, sector 24, holds a
    // Joliet path table.
    ASSERT_EQ(image.size(), 51200u);
    ByteView view(image);
    auto primary = ISO9660PrimaryVolumeDescriptor::parse(view.subspan(0x8000, 2048), false);
    auto joliet = ISO9660PrimaryVolumeDescriptor::parse(view.subspan(0x8800, 2048), true);
    // Read from the raw bytes, since the parsed identifier would not show the padding to 32.
    EXPECT_EQ(std::string(image.begin() + 0x8000 + 40, image.begin() + 0x8000 + 72),
              "PHOTOS_2024                     ");
    EXPECT_EQ(joliet.volumeIdentifier, "photos 2024");
    EXPECT_EQ(primary.application, "KESTRELIX");
    EXPECT_EQ(joliet.application, "KESTRELIX");
    EXPECT_EQ(primary.dateOfCreation, "2024051713453000");
    EXPECT_EQ(primary.dateOfExpire, "0000000000000000");
    // Root directory, little-endian table and big-endian table follow each other in each tree. A
    // table with only the root takes 10 bytes: 8 fixed, a one-byte name and its padding.
    for (auto [d, root, typeL, typeM] : {std::tuple{primary, 19u, 20u, 21u}, std::tuple{joliet, 22u, 23u, 24u}}) {
        EXPECT_EQ(d.numberOfSectors, 25u);
        EXPECT_EQ(d.sizeOfSector, 2048);
        EXPECT_EQ(d.sizeOfPathtable, 10u);
        EXPECT_EQ(d.rootEntryFirstDataSector, root);
        EXPECT_EQ(d.rootEntrySizeOfData, 2048u);
        EXPECT_EQ(d.sectorOf1PathtableLE, typeL);
        EXPECT_EQ(d.sectorOf1PathtableBE, typeM);
        EXPECT_EQ(d.fileStructureVersion, 1);
    }
    // Hex for "%/E", the escape sequence that marks a descriptor as Joliet with UCS-2 level 3.
    EXPECT_EQ(joliet.null3.substr(0, 6), "252F45");
    // Three empty 37-byte UCS-2 fields: 18 pairs and a lone zero each.
    for (int field = 0; field < 3; ++field) {
        std::size_t at = 0x8800 + 702 + field * 37;
        for (int i = 0; i < 18; ++i) EXPECT_EQ(image[at + 2 * i + 1], 0x20);
        EXPECT_EQ(image[at + 36], 0x00);
    }
    Bytes longName = makeEmptyISO9660Image("0123456789abcdefghijklmnopqrstuvwxyzABCD", utc(2024, 1, 1));
    auto longPrimary = ISO9660PrimaryVolumeDescriptor::parse(ByteView(longName).subspan(0x8000, 2048), false);
    auto longJoliet = ISO9660PrimaryVolumeDescriptor::parse(ByteView(longName).subspan(0x8800, 2048), true);
    // The same 32-byte field keeps 30 characters in the primary descriptor but only 16 in the
    // Joliet one, at two bytes each.
    EXPECT_EQ(longPrimary.volumeIdentifier, "0123456789ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(longJoliet.volumeIdentifier, "0123456789abcdef");
    Bytes unnamed = makeEmptyISO9660Image("", utc(2024, 1, 1));
    EXPECT_EQ(std::string(unnamed.begin() + 0x8000 + 40, unnamed.begin() + 0x8000 + 72), std::string(32, ' '));
}

TEST(ISO9660Format, LayoutKeepsRecordsInsideBlocks) {
    // Each record is filled with its own number, so a byte of the layout tells which record lies
    // there.
    std::vector<Bytes> records{Bytes(40, 1), Bytes(30, 2), Bytes(20, 3)};
    Bytes layout = iso9660LayoutDirectoryRecords(records, 64);
    // The second record starts the next block at 64, the third follows at 94 and ends at 114, and
    // zeros fill the block up to 128.
    ASSERT_EQ(layout.size(), 128u);
    EXPECT_EQ(layout[40], 0);  // 30 bytes do not fit after 40 in a 64-byte block
    EXPECT_EQ(layout[64], 2);
    EXPECT_EQ(layout[94], 3);
    EXPECT_TRUE(iso9660LayoutDirectoryRecords({}, 2048).empty());
}

TEST(ISO9660Format, IdentifierOrder) {
    auto less = [](std::string a, std::string b) {
        return iso9660RecordIdentifierLess(ByteView(reinterpret_cast<const std::uint8_t*>(a.data()), a.size()),
                                           ByteView(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()), false);
    };
    // The one-byte identifiers 0 and 1 stand for the directory itself and its parent, which come
    // before all names.
    EXPECT_TRUE(less(std::string(1, '\0'), "A"));
    EXPECT_TRUE(less(std::string(1, '\1'), "A"));
    EXPECT_TRUE(less("A.TXT;1", "A_B.TXT;1")); // the name is padded with spaces before it is compared
    // The name decides before the extension does: "AB" padded with a space sorts before "AB_",
    // although Z comes after A.
    EXPECT_TRUE(less("AB.Z;1", "AB_.A;1"));
    EXPECT_TRUE(less("A.TXT;2", "A.TXT;1"));   // higher versions first
    EXPECT_FALSE(less("B", "A"));
}

} // namespace
} // namespace kx
