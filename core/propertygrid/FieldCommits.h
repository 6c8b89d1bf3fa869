#pragma once

#include "foundation/Bytes.h"
#include "propertygrid/PropertyNode.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kx {

// The screen's stage-edit closure: (absolute byte offset, bytes, field title).
using StageEdit = std::function<void(uint64_t, const Bytes&, const std::string&)>;

// What a row's commit closure was built with.
struct FieldCommitContext {
    uint64_t fieldOffset = 0;
    std::string title;
    StageEdit onStageEdit;

    void stage(const Bytes& bytes) const;
    void stage(uint64_t offset, const Bytes& bytes, const std::string& fieldTitle) const;
};

using DateCommitResult = std::optional<std::pair<std::string, std::string>>;
using ValueDescriber = std::function<std::string(uint64_t)>;

// The date in the user's locale, read in UTC.
std::string gmtDateText(std::chrono::sys_seconds date);

// Each text commit answers true when the text was accepted and staged; a
// refused text stages nothing.
bool commitHexBytesField(std::string_view text, std::size_t byteCount, const FieldCommitContext& context);
// Fixed-length ASCII padded with spaces; the text is not trimmed.
bool commitASCIITextField(std::string_view text, std::size_t fieldLength, const FieldCommitContext& context);
// The 11-byte short name: 8 name and 3 extension bytes, upper case.
bool commitUppercaseTextField(std::string_view text, const FieldCommitContext& context);
// Text that keeps at least one terminating zero.
bool commitZeroPaddedTextField(std::string_view text, std::size_t fieldLength, const FieldCommitContext& context);
bool commitUTF16LETextField(std::string_view text, std::size_t fieldLength, const FieldCommitContext& context);
// A 16-bit count at the field offset and a 32-bit count at secondOffset, of which one is in use.
bool commitTotalSectorsField(std::string_view text, uint64_t secondOffset, const FieldCommitContext& context);
bool commitParsedBytes(std::string_view text, const std::function<std::optional<Bytes>(std::string_view)>& parser,
                       const FieldCommitContext& context);
bool commitGUIDField(std::string_view text, const FieldCommitContext& context);
bool commitUUIDField(std::string_view text, const FieldCommitContext& context);

bool commitDecimalUInt8Field(std::string_view text, const FieldCommitContext& context);
bool commitDecimalInt8Field(std::string_view text, const FieldCommitContext& context);
bool commitDecimalUInt16Field(std::string_view text, const FieldCommitContext& context);
bool commitDecimalUInt32Field(std::string_view text, const FieldCommitContext& context);
bool commitDecimalUInt64Field(std::string_view text, const FieldCommitContext& context);
bool commitDecimalInt64Field(std::string_view text, const FieldCommitContext& context);

bool commitHexUInt8Field(std::string_view text, const FieldCommitContext& context);
bool commitHexUInt16Field(std::string_view text, const FieldCommitContext& context);
bool commitHexUInt32Field(std::string_view text, const FieldCommitContext& context);
bool commitHexUInt64Field(std::string_view text, const FieldCommitContext& context);

// "(description)" of the committed hex value, else the node's current suffix.
std::optional<std::string> refreshHexUInt8Suffix(std::string_view text, const PropertyNode& node,
                                                 const ValueDescriber& describer);
std::optional<std::string> refreshHexUInt16Suffix(std::string_view text, const PropertyNode& node,
                                                  const ValueDescriber& describer);
std::optional<std::string> refreshHexUInt32Suffix(std::string_view text, const PropertyNode& node,
                                                  const ValueDescriber& describer);

// The first 16 bytes of an ISO 9660 date and time: digits, then the hundredths text.
DateCommitResult commitISODateTimeField(std::chrono::sys_seconds date, const std::string& hundredthsText,
                                        const FieldCommitContext& context);

template <typename T>
struct DateFieldFormat {
    std::function<std::optional<T>(std::chrono::sys_seconds)> encoder;
    std::function<std::string(T)> textFormatter;
    std::function<std::string(T)> describer;
};

DateCommitResult commitDateTimeUInt16Field(std::chrono::sys_seconds date, const DateFieldFormat<uint16_t>& format,
                                           const FieldCommitContext& context);
DateCommitResult commitDateTimeUInt32Field(std::chrono::sys_seconds date, const DateFieldFormat<uint32_t>& format,
                                           const FieldCommitContext& context);
DateCommitResult commitDateTimeUInt64Field(std::chrono::sys_seconds date, const DateFieldFormat<uint64_t>& format,
                                           const FieldCommitContext& context);

} // namespace kx
