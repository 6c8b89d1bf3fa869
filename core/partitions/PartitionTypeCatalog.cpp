/*
 * Maps MBR type bytes, GPT type GUIDs and content hints to display names through three tables,
 * each resolved on first use and then kept for the program's life. The free functions each search
 * one table and answer a miss with the unknown-type text or, for a hint, with the hint itself.
 * PartitionCatalogNaming sits on top: it tells from the shape of a hint which table to ask and
 * puts the hint back in place of an unknown-type answer.
 */
#include "partitions/PartitionTypeCatalog.h"

#include "foundation/Localizer.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace kx {

namespace {

// A name is either literal text or a key resolved when the catalog is built.
struct CatalogName {
    const char* text;
    bool isKey = false;
};

std::string resolve(const CatalogName& name) { return name.isKey ? localized(name.text) : std::string(name.text); }

const std::vector<std::pair<std::uint8_t, std::string>>& mbrCatalog() {
    static const auto catalog = [] {
        // A type listed here is also known to isKnownMBRPartitionType, so adding one stops
        // checkMBRPlausibility from reporting it.
        const std::pair<std::uint8_t, CatalogName> table[] = {
            {0x00, {"mbr_type_empty", true}},
            {0x01, {"FAT12"}},
            {0x02, {"XENIX root"}},
            {0x03, {"XENIX usr"}},
            {0x04, {"mbr_type_fat16_small", true}},
            {0x05, {"Extended Partition"}},
            {0x06, {"FAT16 (> 32 MiB)"}},
            {0x07, {"HPFS/NTFS/exFAT"}},
            {0x0B, {"FAT32"}},
            {0x0C, {"mbr_type_fat32_lba", true}},
            {0x0E, {"mbr_type_fat16_lba", true}},
            {0x0F, {"mbr_type_extended_lba", true}},
            {0x82, {"Linux Swap"}},
            {0x83, {"Linux"}},
            {0x8E, {"Linux LVM"}},
            {0xA8, {"Apple UFS"}},
            {0xAF, {"Apple HFS/HFS+"}},
            {0xEE, {"GPT Protective MBR"}},
            {0xEF, {"EFI System Partition"}},
        };
        std::vector<std::pair<std::uint8_t, std::string>> built;
        for (const auto& [type, name] : table) built.emplace_back(type, resolve(name));
        return built;
    }();
    return catalog;
}

using NameMap = std::map<std::string, std::string, std::less<>>;

// emplace keeps the first of two equal keys, so a repeated key further down a table has no effect.
NameMap buildMap(std::initializer_list<std::pair<const char*, CatalogName>> table) {
    NameMap built;
    for (const auto& [key, name] : table) built.emplace(key, resolve(name));
    return built;
}

const NameMap& gptCatalog() {
    // Keys must be written in upper case and with braces: gptPartitionTypeName converts only the
    // text it looks up, so a key in lower case would never be found.
    static const NameMap catalog = buildMap({
        {"{E3C9E316-0B5C-4DB8-817D-F92DF00215AE}", {"gpt_type_ms_reserved", true}},
        {"{EBD0A0A2-B9E5-4433-87C0-68B6B72699C7}", {"gpt_type_ms_basic_data", true}},
        {"{C12A7328-F81F-11D2-BA4B-00A0C93EC93B}", {"gpt_type_efi_system", true}},
        {"{5808C8AA-7E8F-42E0-85D2-E1E90434CFB3}", {"LDM Metadata Partition"}},
        {"{AF9B60A0-1431-4F62-BC68-3311714A69AD}", {"LDM Data Partition"}},
        {"{DE94BBA4-06D1-4D40-A16A-BFD50179D6AC}", {"Microsoft Recovery Partition"}},
        {"{0FC63DAF-8483-4772-8E79-3D69D8477DE4}", {"Linux Filesystem"}},
        {"{0657FD6D-A4AB-43C4-84E5-0933C84B4F4F}", {"Linux Swap"}},
        {"{8DA63339-0007-60C0-C436-083AC8230908}", {"Linux Reserved"}},
        {"{7C3457EF-0000-11AA-AA11-00306543ECAC}", {"Apple APFS"}},
        {"{48465300-0000-11AA-AA11-00306543ECAC}", {"Apple HFS/HFS+"}},
        {"{55465300-0000-11AA-AA11-00306543ECAC}", {"Apple UFS"}},
        {"{6A898CC3-1DD2-11B2-99A6-080020736631}", {"Apple ZFS"}},
        {"{52414944-0000-11AA-AA11-00306543ECAC}", {"Apple RAID"}},
        {"{426F6F74-0000-11AA-AA11-00306543ECAC}", {"Apple Boot (Recovery HD)"}},
        {"{5265636F-564C-5652-DAAF-49A896E6ADFC}", {"Apple APFS Recovery"}},
    });
    return catalog;
}

const NameMap& contentHintCatalog() {
    // These keys are compared as they stand, case included, unlike the GUIDs above.
    static const NameMap catalog = buildMap({
        {"EFI", {"content_efi_system", true}},
        {"Apple_APFS", {"APFS Container"}},
        {"Apple_APFS_ISC", {"APFS ISC"}},
        {"Apple_APFS_Recovery", {"content_recovery", true}},
        {"Apple_Boot", {"Apple Boot"}},
        {"Apple_HFS", {"HFS+"}},
        {"Microsoft Basic Data", {"content_ms_basic_data", true}},
        {"Microsoft Reserved", {"content_ms_reserved", true}},
        {"Windows_FAT_16", {"FAT16"}},
        {"Windows_FAT_32", {"FAT32"}},
        {"Windows_NTFS", {"NTFS"}},
        {"Linux Filesystem", {"content_linux_filesystem", true}},
        {"Linux Swap", {"Linux Swap"}},
    });
    return catalog;
}

std::string upperCased(std::string_view text) {
    std::string upper(text);
    // The character goes through unsigned char because toupper is undefined for negative values,
    // which a plain char may hold for bytes from 0x80 up.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return upper;
}

// "0x83" (lsblk's form of an MBR type byte) as the byte; nothing otherwise.
std::optional<std::uint8_t> mbrTypeFromHint(std::string_view hint) {
    // Three or four characters leave one or two hex digits, so the value is at most 0xFF and the
    // cast at the end loses nothing.
    if (hint.size() < 3 || hint.size() > 4 || !(hint.starts_with("0x") || hint.starts_with("0X"))) return std::nullopt;
    unsigned value = 0;
    // The prefix is cut off because from_chars does not accept one.
    const auto digits = hint.substr(2);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    // from_chars stops without an error at the first character that is no digit, so "0x8G" would
    // pass as 8 if the end were not checked.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

// Accepts the 8-4-4-4-12 form in either case; a GUID in braces has 38 characters and is refused.
bool isBareGUID(std::string_view hint) {
    if (hint.size() != 36) return false;
    for (std::size_t i = 0; i < hint.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? hint[i] != '-' : !std::isxdigit(static_cast<unsigned char>(hint[i]))) return false;
    }
    return true;
}

} // namespace

// Searches the table instead of comparing names, so the answer does not depend on how the
// unknown-type text reads in a locale.
bool isKnownMBRPartitionType(std::uint8_t typeByte) {
    const auto& catalog = mbrCatalog();
    return std::any_of(catalog.begin(), catalog.end(), [&](const auto& pair) { return pair.first == typeByte; });
}

std::string mbrPartitionTypeName(std::uint8_t typeByte) {
    for (const auto& [type, name] : mbrCatalog())
        if (type == typeByte) return name;
    return localized("partition_type_unknown");
}

std::string gptPartitionTypeName(std::string_view typeGUID) {
    const auto& catalog = gptCatalog();
    if (auto found = catalog.find(upperCased(typeGUID)); found != catalog.end()) return found->second;
    return localized("partition_type_unknown");
}

std::string partitionContentHintName(std::string_view hint) {
    const auto& catalog = contentHintCatalog();
    // The table has no empty key, so an empty hint passes this lookup and is handled next.
    if (auto found = catalog.find(hint); found != catalog.end()) return found->second;
    if (hint.empty()) return localized("partition_type_unknown");
    return std::string(hint);
}

std::string PartitionCatalogNaming::partitionContentHintName(std::string_view hint) const {
    // Both catalog lookups below answer a miss with this very text, so comparing with it tells a
    // miss from a hit.
    const std::string unknown = localized("partition_type_unknown");
    std::string name;
    if (isBareGUID(hint)) {
        // The catalog's keys carry braces, which the bare form lacks. The lookup ignores case, so
        // 0fc63daf-8483-4772-8e79-3d69d8477de4 becomes "Linux Filesystem".
        name = gptPartitionTypeName("{" + std::string(hint) + "}");
    } else if (auto type = mbrTypeFromHint(hint)) {
        // "0x83" gives "Linux", while "0x99" is in no table and comes back as "0x99".
        name = mbrPartitionTypeName(*type);
    } else {
        // The kx:: is needed: without it the name would mean this member function, which would
        // call itself without end.
        return kx::partitionContentHintName(hint);
    }
    // A type no catalog knows keeps its own text, as unknown hints do.
    return name == unknown ? std::string(hint) : name;
}

} // namespace kx
