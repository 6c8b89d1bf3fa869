/*
 * Pins the display names for partition types that arrive as MBR type bytes, GPT type GUIDs,
 * content hints or the type texts lsblk prints. The first three tests call the free functions; the
 * last goes through PartitionCatalogNaming, which takes these forms as one string. Types without a
 * name end in a generic unknown label or in the given text itself, and the tests fix which applies
 * where.
 */
#include "partitions/PartitionTypeCatalog.h"

#include "foundation/Localizer.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

TEST(PartitionTypeCatalogTest, MBRTypes) {
    const std::pair<std::uint8_t, std::string> cases[] = {
        {0x00, localized("mbr_type_empty")},       {0x04, localized("mbr_type_fat16_small")},
        {0x0B, "FAT32"},                           {0x0C, localized("mbr_type_fat32_lba")},
        {0x0F, localized("mbr_type_extended_lba")}, {0xEE, "GPT Protective MBR"},
        {0xEF, "EFI System Partition"},            {0x85, localized("partition_type_unknown")},
    };
    // The cast makes a failure print the type as a number; a std::uint8_t would be streamed as a
    // character.
    for (const auto& [type, name] : cases) EXPECT_EQ(mbrPartitionTypeName(type), name) << int(type);
    // Expected names come from localized() too, so a key echoed back would match on both sides;
    // this rules that out for one key.
    EXPECT_NE(localized("mbr_type_fat32_lba"), "mbr_type_fat32_lba") << "the key has an English text";
}

TEST(PartitionTypeCatalogTest, GPTTypesInAnyCase) {
    EXPECT_EQ(gptPartitionTypeName("{c12a7328-f81f-11d2-ba4b-00a0c93ec93b}"), localized("gpt_type_efi_system"));
    EXPECT_EQ(gptPartitionTypeName("{7C3457EF-0000-11AA-AA11-00306543ECAC}"), "Apple APFS");
    EXPECT_EQ(gptPartitionTypeName("{5265636f-564c-5652-daaf-49a896e6adfc}"), "Apple APFS Recovery");
    // The APFS GUID from above is not recognised here without its braces.
    EXPECT_EQ(gptPartitionTypeName("7C3457EF-0000-11AA-AA11-00306543ECAC"), localized("partition_type_unknown"));
    EXPECT_EQ(gptPartitionTypeName(""), localized("partition_type_unknown"));
}

TEST(PartitionTypeCatalogTest, ContentHintsFallBackToTheHintItself) {
    EXPECT_EQ(partitionContentHintName("Apple_APFS"), "APFS Container");
    EXPECT_EQ(partitionContentHintName("EFI"), localized("content_efi_system"));
    EXPECT_EQ(partitionContentHintName("apple_apfs"), "apple_apfs");
    EXPECT_EQ(partitionContentHintName(""), localized("partition_type_unknown"));
}

// The disk list hands over lsblk's type texts.
TEST(PartitionTypeCatalogTest, DiskListNamingReadsLsblkTypes) {
    const PartitionCatalogNaming naming;
    // GUIDs come without braces here and MBR types as unpadded hex, so 0xc must match 0x0C. An
    // unnamed type keeps its text: 0x85 stays 0x85, where mbrPartitionTypeName gives the unknown
    // label.
    const std::pair<std::string, std::string> cases[] = {
        {"c12a7328-f81f-11d2-ba4b-00a0c93ec93b", localized("gpt_type_efi_system")},
        {"0fc63daf-8483-4772-8e79-3d69d8477de4", "Linux Filesystem"},
        {"0x83", "Linux"},
        {"0xc", localized("mbr_type_fat32_lba")},
        {"0x85", "0x85"},
        {"0x1234", "0x1234"},
        {"00000000-1111-2222-3333-444444444444", "00000000-1111-2222-3333-444444444444"},
        {"Apple_APFS", "APFS Container"},
        {"", localized("partition_type_unknown")},
    };
    for (const auto& [hint, name] : cases) EXPECT_EQ(naming.partitionContentHintName(hint), name) << hint;
}

} // namespace
} // namespace kx
