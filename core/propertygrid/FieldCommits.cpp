/*
 * Turns what a user typed or picked for a field into bytes and hands them to the stage-edit
 * closure. Each commit function parses and checks its input first and calls
 * FieldCommitContext::stage only once the whole value is known to fit, so a refusal leaves no
 * partial edit behind. Text commits answer a bool, while date commits answer the new text and
 * suffix for the row, or nothing. The integer variants are thin wrappers that fix the type of the
 * templates in the anonymous namespace. State is passed in through the context; nothing is kept
 * between calls.
 */
#include "propertygrid/FieldCommits.h"

#include "filesystems/DOSDateTime.h"
#include "foundation/ByteWriters.h"
#include "foundation/DateTimeText.h"
#include "propertygrid/FieldValueParsers.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdio>

namespace kx {

namespace {

// Every scalar below 0x80; CR LF is ASCII too.
bool isASCIIText(std::string_view text) {
    for (char c : text) {
        // Plain char may be signed, in which case bytes from 0x80 up would compare as negative and
        // pass without the cast.
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

// ASCII text cut after `maxCharacters` characters (CR LF counting as one) without
// exceeding `maxBytes` bytes: a CR LF that would not fit whole is left out.
std::string_view leadingCharacters(std::string_view text, std::size_t maxCharacters, std::size_t maxBytes) {
    // With limits of 3 characters and 3 bytes, "ab" followed by CR LF and "c" gives "ab": the CR
    // LF would be the third character but would bring the total to 4 bytes. The loop stops there
    // instead of skipping ahead, so the result is always a prefix of the text and a view into the
    // caller's buffer.
    std::size_t bytes = 0;
    std::size_t characters = 0;
    while (bytes < text.size() && characters < maxCharacters) {
        // compare clamps its count at the end of the text, so a lone CR in the last position
        // simply counts as one character.
        const std::size_t length = text.compare(bytes, 2, "\r\n") == 0 ? 2 : 1;
        if (bytes + length > maxBytes)
            break;
        bytes += length;
        ++characters;
    }
    return text.substr(0, bytes);
}

// Uses the root locale so that the result does not depend on the user's language; under Turkish
// rules "i" would become a dotted capital I, which is not ASCII. The result can be longer than the
// input, because full case mapping turns "ß" into "SS".
std::string upperCased(std::string_view text) {
    const auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    std::string result;
    // toUpper changes the string in place, hence the temporary copy of the const original.
    icu::UnicodeString(unicode).toUpper(icu::Locale::getRoot()).toUTF8String(result);
    return result;
}

// The resize would also cut text longer than `length`, so callers limit the text beforehand.
Bytes paddedASCII(std::string_view text, std::size_t length) {
    Bytes bytes(text.begin(), text.end());
    bytes.resize(length, 0x20);
    return bytes;
}

// T sets the accepted range: "300" is refused for uint8_t but accepted for uint16_t. Blanks around
// the number are ignored, and a leading sign is allowed as far as the value fits T.
template <typename T>
bool commitDecimal(std::string_view text, const FieldCommitContext& context) {
    text = trimHorizontalWhitespace(text);
    auto value = parseIntegerText<T>(text, 10);
    if (!value)
        return false;
    context.stage(littleEndianBytes(*value));
    return true;
}

template <typename T>
bool commitHex(std::string_view text, const FieldCommitContext& context) {
    text = dropHexPrefix(trimHorizontalWhitespace(text));
    // The digit limit counts leading zeros, so "0x0FF" is refused for uint8_t although its value
    // would fit. The prefix itself is not counted, and "0x" alone is refused as empty.
    if (text.empty() || text.size() > 2 * sizeof(T))
        return false;
    auto value = parseIntegerText<T>(text, 16);
    if (!value)
        return false;
    context.stage(littleEndianBytes(*value));
    return true;
}

// Changes nothing and stages nothing; it only works out the suffix to show. Empty text, a missing
// describer or a value that does not fit T falls back to the node's present suffix.
template <typename T>
std::optional<std::string> refreshHexSuffix(std::string_view text, const PropertyNode& node,
                                            const ValueDescriber& describer) {
    text = dropHexPrefix(trimHorizontalWhitespace(text));
    if (!text.empty() && describer) {
        if (auto value = parseIntegerText<T>(text, 16))
            return "(" + describer(uint64_t(*value)) + ")";
    }
    return node.valueSuffix;
}

// Shared by the three integer date commits. A missing encoder, or one that answers nothing for
// this date, refuses the edit before anything is staged.
template <typename T>
DateCommitResult commitDateInteger(std::chrono::sys_seconds date, const DateFieldFormat<T>& format,
                                   const FieldCommitContext& context) {
    if (!format.encoder)
        return std::nullopt;
    auto value = format.encoder(date);
    if (!value)
        return std::nullopt;
    context.stage(littleEndianBytes(*value));
    // Text and suffix are made from the encoded integer, not from `date`, so the row shows what
    // the field will hold even if the encoder drops precision. A missing formatter gives empty
    // text, and a missing describer gives "()".
    return std::pair{format.textFormatter ? format.textFormatter(*value) : std::string{},
                     "(" + (format.describer ? format.describer(*value) : std::string{}) + ")"};
}

} // namespace

// Shorthand for the usual case of one edit at the row's own offset under its own title;
// commitTotalSectorsField needs the longer overload.
void FieldCommitContext::stage(const Bytes& bytes) const {
    stage(fieldOffset, bytes, title);
}

void FieldCommitContext::stage(uint64_t offset, const Bytes& bytes, const std::string& fieldTitle) const {
    // Calling an empty std::function would throw std::bad_function_call. Without a closure the
    // bytes are dropped and the commit still answers true.
    if (onStageEdit)
        onStageEdit(offset, bytes, fieldTitle);
}

std::string gmtDateText(std::chrono::sys_seconds date) {
    return dateTimeText(date.time_since_epoch().count(), DateTimeZone::utc);
}

// The bytes keep the order in which they were typed, unlike commitHex, which stages little-endian.
// "1F" for a 4-byte field stages 00 00 00 1F.
bool commitHexBytesField(std::string_view text, std::size_t byteCount, const FieldCommitContext& context) {
    auto bytes = parseHexBytes(text, byteCount);
    if (!bytes)
        return false;
    context.stage(*bytes);
    return true;
}

bool commitASCIITextField(std::string_view text, std::size_t fieldLength, const FieldCommitContext& context) {
    // Bytes, not characters, must fit: a typed CR LF is one character but two bytes.
    if (!isASCIIText(text) || text.size() > fieldLength)
        return false;
    // Empty text passes the checks and fills the field with spaces.
    context.stage(paddedASCII(text, fieldLength));
    return true;
}

bool commitUppercaseTextField(std::string_view text, const FieldCommitContext& context) {
    const std::string_view trimmed = trimHorizontalWhitespace(text);
    // Malformed UTF-8 is refused here, before ICU converts it.
    if (!decodeUTF8(trimmed))
        return false;
    const std::string upper = upperCased(trimmed);
    // ASCII is checked after upper-casing, so "straße" is accepted as "STRASSE", while "é" stays
    // outside ASCII and is refused. Text made only of blanks ends up empty and is refused as well.
    if (upper.empty() || !isASCIIText(upper))
        return false;
    // Taking a view first makes the substr calls below return views into `upper`; substr on the
    // std::string itself would return temporaries and leave the views dangling.
    const std::string_view all = upper;
    const std::size_t dot = all.rfind('.');
    const std::string_view name = dot == std::string_view::npos ? all : all.substr(0, dot);
    const std::string_view extension = dot == std::string_view::npos ? std::string_view{} : all.substr(dot + 1);
    // The last dot separates the parts and is not stored. "readme.text" becomes "README" plus two
    // spaces, then "TEX".
    Bytes bytes = paddedASCII(leadingCharacters(name, 8, 8), 8);
    const Bytes extensionBytes = paddedASCII(leadingCharacters(extension, 3, 3), 3);
    bytes.insert(bytes.end(), extensionBytes.begin(), extensionBytes.end());
    context.stage(bytes);
    return true;
}

bool commitZeroPaddedTextField(std::string_view text, std::size_t fieldLength, const FieldCommitContext& context) {
    // Equality is refused too, because the last byte must stay zero: an 8-byte field takes at most
    // 7 bytes of text. The limit counts UTF-8 bytes, not characters.
    if (text.size() >= fieldLength)
        return false;
    Bytes bytes(text.begin(), text.end());
    bytes.resize(fieldLength, 0);
    context.stage(bytes);
    return true;
}

bool commitUTF16LETextField(std::string_view text, std::size_t fieldLength, const FieldCommitContext& context) {
    auto units = utf16Units(text);
    // The limit is in 16-bit units, so a character outside the Basic Multilingual Plane uses two
    // of them. Text may fill the field completely, in which case no terminating zero follows.
    if (!units || units->size() > fieldLength / 2)
        return false;
    Bytes bytes;
    bytes.reserve(fieldLength);
    for (char16_t unit : *units) {
        // The low byte goes first: U+20AC is stored as AC 20.
        bytes.push_back(uint8_t(unit));
        bytes.push_back(uint8_t(unit >> 8));
    }
    bytes.resize(fieldLength, 0);
    context.stage(bytes);
    return true;
}

bool commitTotalSectorsField(std::string_view text, uint64_t secondOffset, const FieldCommitContext& context) {
    auto value = parseIntegerText<uint32_t>(trimHorizontalWhitespace(text), 10);
    if (!value)
        return false;
    const std::string title16 = context.title + " (16-Bit)";
    const std::string title32 = context.title + " (32-Bit)";
    // Both fields are staged in either case, so that the count not in use is cleared and cannot
    // contradict the other. 2880 goes into the 16-bit field with 0 in the 32-bit one; 65536 does
    // the reverse. A typed 0 takes the else branch and leaves both at zero.
    if (*value >= 1 && *value <= 0xFFFF) {
        context.stage(context.fieldOffset, littleEndianBytes(uint16_t(*value)), title16);
        // The casts select the integer type, and with it the number of bytes staged; a plain 0
        // would be an int.
        context.stage(secondOffset, littleEndianBytes(uint32_t(0)), title32);
    } else {
        context.stage(context.fieldOffset, littleEndianBytes(uint16_t(0)), title16);
        context.stage(secondOffset, littleEndianBytes(*value), title32);
    }
    return true;
}

bool commitParsedBytes(std::string_view text, const std::function<std::optional<Bytes>(std::string_view)>& parser,
                       const FieldCommitContext& context) {
    // An empty parser counts as a refusal instead of throwing when called.
    auto bytes = parser ? parser(text) : std::nullopt;
    if (!bytes)
        return false;
    context.stage(*bytes);
    return true;
}

bool commitGUIDField(std::string_view text, const FieldCommitContext& context) {
    return commitParsedBytes(text, parseGUIDText, context);
}

bool commitUUIDField(std::string_view text, const FieldCommitContext& context) {
    return commitParsedBytes(text, parseUUIDText, context);
}

// These wrappers give the header plain functions to declare, while the templates stay private to
// this translation unit.
bool commitDecimalUInt8Field(std::string_view t, const FieldCommitContext& c) { return commitDecimal<uint8_t>(t, c); }
bool commitDecimalInt8Field(std::string_view t, const FieldCommitContext& c) { return commitDecimal<int8_t>(t, c); }
bool commitDecimalUInt16Field(std::string_view t, const FieldCommitContext& c) { return commitDecimal<uint16_t>(t, c); }
bool commitDecimalUInt32Field(std::string_view t, const FieldCommitContext& c) { return commitDecimal<uint32_t>(t, c); }
bool commitDecimalUInt64Field(std::string_view t, const FieldCommitContext& c) { return commitDecimal<uint64_t>(t, c); }
bool commitDecimalInt64Field(std::string_view t, const FieldCommitContext& c) { return commitDecimal<int64_t>(t, c); }

bool commitHexUInt8Field(std::string_view t, const FieldCommitContext& c) { return commitHex<uint8_t>(t, c); }
bool commitHexUInt16Field(std::string_view t, const FieldCommitContext& c) { return commitHex<uint16_t>(t, c); }
bool commitHexUInt32Field(std::string_view t, const FieldCommitContext& c) { return commitHex<uint32_t>(t, c); }
bool commitHexUInt64Field(std::string_view t, const FieldCommitContext& c) { return commitHex<uint64_t>(t, c); }

std::optional<std::string> refreshHexUInt8Suffix(std::string_view text, const PropertyNode& node,
                                                 const ValueDescriber& describer) {
    return refreshHexSuffix<uint8_t>(text, node, describer);
}

std::optional<std::string> refreshHexUInt16Suffix(std::string_view text, const PropertyNode& node,
                                                  const ValueDescriber& describer) {
    return refreshHexSuffix<uint16_t>(text, node, describer);
}

std::optional<std::string> refreshHexUInt32Suffix(std::string_view text, const PropertyNode& node,
                                                  const ValueDescriber& describer) {
    return refreshHexSuffix<uint32_t>(text, node, describer);
}

DateCommitResult commitISODateTimeField(std::chrono::sys_seconds date, const std::string& hundredthsText,
                                        const FieldCommitContext& context) {
    const DOSDateComponents c = dosDateComponents(date);
    // The range keeps the year at exactly four digits; a longer or negative one would move every
    // later digit out of place.
    if (*c.year < 1 || *c.year > 9999)
        return std::nullopt;
    // The hundredths come from the stored field; anything but two characters would shift the field.
    const std::string hundredths = hundredthsText.size() == 2 ? hundredthsText : std::string("00");
    char buffer[32];
    // Zero padding gives 14 characters, so year 987 is written as "0987". With the two hundredths
    // characters that makes 16 bytes, which leaves the field's 17th, the GMT offset, untouched.
    std::snprintf(buffer, sizeof buffer, "%04d%02d%02d%02d%02d%02d", *c.year, *c.month, *c.day, *c.hour, *c.minute,
                  *c.second);
    const std::string text = buffer + hundredths;
    context.stage(Bytes(text.begin(), text.end()));
    return std::pair{text, "(" + gmtDateText(date) + ")"};
}

DateCommitResult commitDateTimeUInt16Field(std::chrono::sys_seconds date, const DateFieldFormat<uint16_t>& format,
                                           const FieldCommitContext& context) {
    return commitDateInteger(date, format, context);
}

DateCommitResult commitDateTimeUInt32Field(std::chrono::sys_seconds date, const DateFieldFormat<uint32_t>& format,
                                           const FieldCommitContext& context) {
    return commitDateInteger(date, format, context);
}

DateCommitResult commitDateTimeUInt64Field(std::chrono::sys_seconds date, const DateFieldFormat<uint64_t>& format,
                                           const FieldCommitContext& context) {
    return commitDateInteger(date, format, context);
}

} // namespace kx
