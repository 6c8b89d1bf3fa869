/*
 * Turns a stored number into a display field, with a placeholder text when there is no value.
 */
#include "executables/StoredNumber.h"

#include "executables/ExecutableText.h"
#include "foundation/Localizer.h"

namespace kx {

ExecutableField numberField(std::string name, const StoredNumber& number, std::optional<std::string> note,
                            std::optional<std::int64_t> target) {
    ExecutableField f;
    f.name = std::move(name);
    f.value = number.value ? hexText(*number.value) : localized("exe_missing");
    if (note) f.value += " (" + *note + ")";
    if (number.value) f.offset = number.offset;
    // The width is reported even for a missing value, unlike the offset.
    f.length = number.width;
    f.target = target;
    return f;
}

ExecutableField decimalField(std::string name, const StoredNumber& number) {
    ExecutableField f = numberField(std::move(name), number);
    // Without a value, the missing text that numberField wrote stays.
    if (number.value) f.value = decimalText(*number.value);
    return f;
}

} // namespace kx
