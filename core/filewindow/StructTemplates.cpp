/*
 * Builds C-style struct declarations as plain text for common headers: DOS and PE images, bitmaps,
 * Mach-O and ELF. Each entry is written as runs of fields that share a type, and templateText
 * spells every run out into one declaration line per field. makeTemplates gathers the finished
 * texts in a list, and structTemplateTexts keeps that list for the life of the program. Nothing is
 * parsed here, so a misspelt type or name would pass through unchanged into the text.
 */
#include "filewindow/StructTemplates.h"

#include <initializer_list>
#include <string_view>

namespace kx {
namespace {

// Consecutive fields of one type. A type that comes back later needs a second group, as WORD does
// in BITMAPFILEHEADER, because the groups are written out in the order given and that order is the
// layout.
struct FieldGroup {
    std::string_view type;
    // Refers to an array the caller's braces create and does not own it, so a group must not
    // outlive the call it was written in. An array count is simply part of the name, as in
    // "e_res[4]".
    std::initializer_list<std::string_view> names;
};

// Turns the groups into one declaration. For "fat_header" with the DWORD names magic and nfat_arch
// it gives "struct fat_header {", then "    DWORD magic;" and "    DWORD nfat_arch;", then "};",
// each on its own line.
std::string templateText(std::string_view name, std::initializer_list<FieldGroup> groups) {
    std::string text = "struct " + std::string(name) + " {\n";
    // The outer loop keeps the group order and the inner one the name order, so fields are never
    // sorted or merged.
    for (const auto& group : groups)
        for (auto field : group.names) text += "    " + std::string(group.type) + " " + std::string(field) + ";\n";
    // No newline follows the closing "};", so code that joins several texts has to add its own
    // separator.
    return text + "};";
}

// A structure used as a field type has to stand above its user: IMAGE_DATA_DIRECTORY before
// COFF_OPTIONAL_HEADER64, and that one, with IMAGE_FILE_HEADER, before IMAGE_NT_HEADERS64. Add new
// entries below everything they name.
std::vector<std::string> makeTemplates() {
    return {
        templateText("UNKNOWN", {{"BYTE", {"b1", "b2", "b3", "b4", "b5", "b6", "b7", "b8"}}}),
        templateText("IMAGE_DOS_HEADER",
                     {{"WORD", {"e_magic", "e_cblp", "e_cp", "e_crlc", "e_cparhdr", "e_minalloc", "e_maxalloc", "e_ss",
                                "e_sp", "e_csum", "e_ip", "e_cs", "e_lfarlc", "e_ovno", "e_res[4]", "e_oemid",
                                "e_oeminfo", "e_res2[10]"}},
                      {"LONG", {"e_lfanew"}}}),
        templateText("BITMAPFILEHEADER", {{"WORD", {"bfType"}},
                                          {"DWORD", {"bfSize"}},
                                          {"WORD", {"bfReserved1", "bfReserved2"}},
                                          {"DWORD", {"bfOffBits"}}}),
        templateText("BITMAPINFOHEADER", {{"DWORD", {"biSize"}},
                                          {"LONG", {"biWidth", "biHeight"}},
                                          {"WORD", {"biPlanes", "biBitCount"}},
                                          {"DWORD", {"biCompression", "biSizeImage"}},
                                          {"LONG", {"biXPelsPerMeter", "biYPelsPerMeter"}},
                                          {"DWORD", {"biClrUsed", "biClrImportant"}}}),
        templateText("IMAGE_FILE_HEADER",
                     {{"WORD", {"Machine", "NumberOfSections"}},
                      {"DWORD", {"TimeDateStamp", "PointerToSymbolTable", "NumberOfSymbols"}},
                      {"WORD", {"SizeOfOptionalHeader", "Characteristics"}}}),
        templateText("IMAGE_PE_HEADER", {{"DWORD", {"Signature"}}, {"IMAGE_FILE_HEADER", {"FileHeader"}}}),
        templateText("IMAGE_DATA_DIRECTORY", {{"DWORD", {"VirtualAddress", "Size"}}}),
        templateText("COFF_OPTIONAL_HEADER64",
                     {{"WORD", {"Magic"}},
                      {"BYTE", {"MajorLinkerVersion", "MinorLinkerVersion"}},
                      {"DWORD", {"SizeOfCode", "SizeOfInitializedData", "SizeOfUninitializedData", "AddressOfEntryPoint",
                                 "BaseOfCode"}},
                      {"ULONGLONG", {"ImageBase"}},
                      {"DWORD", {"SectionAlignment", "FileAlignment"}},
                      {"WORD", {"MajorOperatingSystemVersion", "MinorOperatingSystemVersion", "MajorImageVersion",
                                "MinorImageVersion", "MajorSubsystemVersion", "MinorSubsystemVersion"}},
                      {"DWORD", {"Win32VersionValue", "SizeOfImage", "SizeOfHeaders", "CheckSum"}},
                      {"WORD", {"Subsystem", "DllCharacteristics"}},
                      {"ULONGLONG", {"SizeOfStackReserve", "SizeOfStackCommit", "SizeOfHeapReserve", "SizeOfHeapCommit"}},
                      {"DWORD", {"LoaderFlags", "NumberOfRvaAndSizes"}},
                      {"IMAGE_DATA_DIRECTORY", {"DataDirectory[16]"}}}),
        templateText("IMAGE_NT_HEADERS64", {{"DWORD", {"Signature"}},
                                            {"IMAGE_FILE_HEADER", {"FileHeader"}},
                                            {"COFF_OPTIONAL_HEADER64", {"OptionalHeader"}}}),
        templateText("IMAGE_SECTION_HEADER",
                     {{"char", {"Name[8]"}},
                      {"DWORD", {"VirtualSize", "VirtualAddress", "SizeOfRawData", "PointerToRawData",
                                 "PointerToRelocations", "PointerToLinenumbers"}},
                      {"WORD", {"NumberOfRelocations", "NumberOfLinenumbers"}},
                      {"DWORD", {"Characteristics"}}}),
        templateText("mach_header",
                     {{"DWORD", {"magic", "cputype", "cpusubtype", "filetype", "ncmds", "sizeofcmds", "flags"}}}),
        templateText("mach_header_64", {{"DWORD", {"magic", "cputype", "cpusubtype", "filetype", "ncmds", "sizeofcmds",
                                                   "flags", "reserved"}}}),
        templateText("fat_header", {{"DWORD", {"magic", "nfat_arch"}}}),
        templateText("Elf32_Ehdr",
                     {{"BYTE", {"e_ident[16]"}},
                      {"WORD", {"e_type", "e_machine"}},
                      {"DWORD", {"e_version", "e_entry", "e_phoff", "e_shoff", "e_flags"}},
                      {"WORD", {"e_ehsize", "e_phentsize", "e_phnum", "e_shentsize", "e_shnum", "e_shstrndx"}}}),
        templateText("Elf64_Ehdr",
                     {{"BYTE", {"e_ident[16]"}},
                      {"WORD", {"e_type", "e_machine"}},
                      {"DWORD", {"e_version"}},
                      {"ULONGLONG", {"e_entry", "e_phoff", "e_shoff"}},
                      {"DWORD", {"e_flags"}},
                      {"WORD", {"e_ehsize", "e_phentsize", "e_phnum", "e_shentsize", "e_shnum", "e_shstrndx"}}}),
    };
}

} // namespace

const std::vector<std::string>& structTemplateTexts() {
    // Built on the first call and only then; the language makes this initialisation run once even
    // when several threads arrive together. The returned reference stays valid until static
    // objects are destroyed at exit.
    static const std::vector<std::string> templates = makeTemplates();
    return templates;
}

} // namespace kx
