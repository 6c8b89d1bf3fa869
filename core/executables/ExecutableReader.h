#pragma once

#include "executables/ExecutableInspection.h"
#include "executables/StoredNumber.h"
#include "foundation/Bytes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

// What the format readers share: bounds-checked reads of the file's bytes,
// the work budget, located diagnostics and the field builders. Never fails:
// a read outside the data answers nothing.
class ExecutableReader {
protected:
    ExecutableReader(ByteView data, std::int64_t budget);

    bool rangeFits(std::int64_t offset, std::int64_t length) const;
    // The unsigned value of width bytes (1, 2, 4 or 8) at offset.
    std::optional<std::uint64_t> readUnsigned(std::int64_t offset, int width, bool bigEndian = false) const;
    StoredNumber readNumber(std::int64_t offset, int width, bool bigEndian = false) const {
        return {offset, width, readUnsigned(offset, width, bigEndian)};
    }
    // The offset itself when length bytes (at least one) from it lie in the data.
    std::optional<std::int64_t> targetOffset(std::int64_t offset, std::int64_t length) const;
    // The text before the first zero byte in [start, min(end, start + maxLength,
    // data end)), invalid UTF-8 repaired; nothing when no zero byte lies there.
    std::optional<std::string> readCString(std::int64_t start, std::int64_t end, std::int64_t maxLength = 4096) const;
    // length bytes cut at the first zero byte; empty when they do not fit.
    std::string readFixedString(std::int64_t offset, std::int64_t length) const;

    // Records a located diagnostic of kind (a localization key).
    void report(const char* kind, std::optional<std::int64_t> offset = std::nullopt, std::int64_t length = 0,
                std::string table = {}, std::optional<std::int64_t> index = std::nullopt);
    // Takes one unit of the work budget; once it is used up, reports
    // exhaustedKind at the walk that asked and answers false.
    bool takeBudget(const char* exhaustedKind, std::string_view table = {},
                    std::optional<std::int64_t> index = std::nullopt) {
        if (budget_ < 1) return budgetUsedUp(exhaustedKind, table, index);
        --budget_;
        return true;
    }

    // "0x" and upper-case hexadecimal of the number at offset, or the missing
    // text; " (note)" appended when given. offset is set when all bytes fit.
    ExecutableField numberField(std::string name, std::int64_t offset, int width, bool bigEndian = false,
                                std::optional<std::string> note = std::nullopt,
                                std::optional<std::int64_t> target = std::nullopt) const;
    // The little-endian number at offset in decimal.
    ExecutableField decimalField(std::string name, std::int64_t offset, int width) const;
    ExecutableField flagField(std::string name, bool set, std::int64_t offset, std::int64_t length) const;
    ExecutableField textField(std::string name, std::string value, std::int64_t offset, std::int64_t length) const;
    static ExecutableField group(std::string name, std::vector<ExecutableField> children = {});

    // Reports exhaustedKind and answers false; kept out of line, walks call
    // takeBudget once per record.
    bool budgetUsedUp(const char* exhaustedKind, std::string_view table, std::optional<std::int64_t> index);

    ByteView data_;
    ExecutableInspection result_;
    std::int64_t budget_;
};

} // namespace kx
