/*
 * Turns bytes of code page 437 into UTF-8 through two 256-entry tables, one as stored and one in
 * small letters, which the first call builds with an ICU converter and later calls share. A volume
 * label loses its padding first and then goes through the as-stored table.
 */
#include "filesystems/fat/DOSCodePage.h"

#include "foundation/TextDecoding.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>

#include <array>

namespace kx {

namespace {

constexpr const char* kDOSCodePageName = "ibm-437";

// Every byte's UTF-8 text, as stored and in small letters, built once so a
// folder of many thousand names costs table lookups only.
struct CodePageTables {
    std::array<std::string, 256> asStored;
    std::array<std::string, 256> small;
};

CodePageTables makeTables() {
    CodePageTables tables;
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(kDOSCodePageName, &status);
    for (int b = 0; b < 256; ++b) {
        // U+FFFD stays for a byte the converter does not turn into exactly one UTF-16 unit, and
        // for every byte when the converter did not open.
        char32_t codePoint = 0xFFFD;
        if (converter && U_SUCCESS(status)) {
            const char byte = static_cast<char>(b);
            UChar unit[2] = {};
            // ICU calls do nothing when handed a status that has already failed, so each byte gets
            // its own.
            UErrorCode one = U_ZERO_ERROR;
            if (ucnv_toUChars(converter, unit, 2, &byte, 1, &one) == 1 && U_SUCCESS(one)) codePoint = unit[0];
        }
        appendUTF8(tables.asStored[static_cast<std::size_t>(b)], codePoint);
        appendUTF8(tables.small[static_cast<std::size_t>(b)], static_cast<char32_t>(u_tolower(static_cast<UChar32>(codePoint))));
    }
    if (converter) ucnv_close(converter);
    return tables;
}

} // namespace

std::string dosCodePageText(ByteView bytes, bool smallLetters) {
    static const CodePageTables tables = makeTables();
    const auto& table = smallLetters ? tables.small : tables.asStored;
    std::string text;
    for (std::uint8_t b : bytes) text += table[b];
    return text;
}

std::string dosVolumeLabelText(ByteView bytes) {
    while (!bytes.empty() && (bytes.back() == ' ' || bytes.back() == 0)) bytes = bytes.first(bytes.size() - 1);
    return dosCodePageText(bytes);
}

} // namespace kx
