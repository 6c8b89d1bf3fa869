/*
 * Reduces three time stamp formats to whole seconds since 1970 for dateTimeText, answering zero
 * with the dash before any arithmetic.
 */
#include "document/InspectorTimeTexts.h"

#include "foundation/DateTimeText.h"

namespace kx {

const InspectorTimeTexts& InspectorTimeTexts::standard() {
    static const InspectorTimeTexts texts{
        [](std::uint32_t seconds) -> std::string {
            if (seconds == 0) return kMissingValueDash;
            return dateTimeText(seconds);
        },
        [](std::uint64_t fileTime) -> std::string {
            if (fileTime == 0) return kMissingValueDash;
            // The unsigned division comes first so the cast cannot overflow; 116444736000000000
            // becomes 0, and earlier stamps become negative.
            return dateTimeText(static_cast<std::int64_t>(fileTime / 10'000'000) - 11'644'473'600LL);
        },
        [](std::uint64_t nanoseconds) -> std::string {
            if (nanoseconds == 0) return kMissingValueDash;
            return dateTimeText(static_cast<std::int64_t>(nanoseconds / 1'000'000'000));
        },
    };
    return texts;
}

} // namespace kx
