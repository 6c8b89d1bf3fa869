#include "foundation/DateTimeText.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <utility>

namespace kx {
namespace {

constexpr const char* dash = "\u2013";

// About three million years either side of 1970: well inside the range of
// ICU's calendar, far beyond any time stamp a format can hold.
constexpr std::int64_t maximumSeconds = 100'000'000'000'000;

// "de_DE.UTF-8@euro" -> "de_DE"; the C and POSIX locales -> "".
std::string baseLocaleName(std::string_view name) {
    name = name.substr(0, name.find_first_of(".@"));
    if (name == "C" || name == "POSIX") return {};
    return std::string(name);
}

// The C locale's pattern: English names, whatever the locale's own would be.
constexpr char16_t fixedPattern[] = u"MMM d, y, h:mm:ss a";

icu::TimeZone* makeZone(DateTimeZone zone) {
    return zone == DateTimeZone::utc ? icu::TimeZone::getGMT()->clone() : icu::TimeZone::createDefault();
}

std::unique_ptr<icu::DateFormat> makeFormat(const std::string& base, std::unique_ptr<icu::TimeZone> zone) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateFormat> format;
    if (base.empty()) {
        format = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(fixedPattern), icu::Locale("en", "US"), status);
    } else {
        format.reset(icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kMedium,
                                                             icu::Locale::createCanonical(base.c_str())));
    }
    if (U_FAILURE(status) || !format || !zone) return nullptr;
    format->adoptTimeZone(zone.release());
    return format;
}

// The moments whose text in the C locale's pattern is made here rather than
// by ICU: local times from 1583 (after the Gregorian calendar began, ICU's
// calendar being Julian before) to the end of 9999. Making ICU's formatter
// costs a fresh process more than a screen of dates (its date symbols,
// number formats and calendar); the text is the same, which a test checks
// against ICU's over both sides of both ends, the changes of daylight saving
// time and every zone it sets.
constexpr std::int64_t firstFixedMillis = -12'212'553'600'000;  // 1583-01-01 00:00
constexpr std::int64_t endFixedMillis = 253'402'300'800'000;     // 10000-01-01 00:00

// "MMM d, y, h:mm:ss a" in English for a local time in the range above.
std::string fixedEnglishText(std::int64_t localMillis) {
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    constexpr std::int64_t millisPerDay = 86'400'000;
    std::int64_t days = localMillis / millisPerDay;
    std::int64_t millisInDay = localMillis % millisPerDay;
    if (millisInDay < 0) {
        millisInDay += millisPerDay;
        --days;
    }
    // The proleptic Gregorian date of a day count from 1970-01-01, in eras
    // of 400 years that begin on March 1.
    const std::int64_t shifted = days + 719'468;
    const std::int64_t era = (shifted >= 0 ? shifted : shifted - 146'096) / 146'097;
    const std::int64_t dayOfEra = shifted - era * 146'097;
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
    const std::int64_t day = dayOfYear - (153 * monthFromMarch + 2) / 5 + 1;
    const std::int64_t month = monthFromMarch < 10 ? monthFromMarch + 2 : monthFromMarch - 10;  // 0 = January
    const std::int64_t year = yearOfEra + era * 400 + (month < 2 ? 1 : 0);

    const int seconds = static_cast<int>(millisInDay / 1000);
    const int hourOfDay = seconds / 3600, minute = seconds / 60 % 60, second = seconds % 60;
    const int hour = hourOfDay % 12 == 0 ? 12 : hourOfDay % 12;
    // printf costs several times the rest: the digits are written here.
    std::string text(months[month], 3);
    auto number = [&text](int value, bool twoDigits) {
        char digits[4];
        int count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value > 0 && count < 4);
        if (twoDigits && count < 2) digits[count++] = '0';
        while (count > 0) text += digits[--count];
    };
    text += ' ';
    number(static_cast<int>(day), false);
    text += ", ";
    number(static_cast<int>(year), false);
    text += ", ";
    number(hour, false);
    text += ':';
    number(minute, true);
    text += ':';
    number(second, true);
    text += hourOfDay < 12 ? " AM" : " PM";
    return text;
}

// A formatter is not safe to share between threads, and costly to make:
// each thread keeps one per locale and zone, with the zone as it was when
// the thread first asked. The C locale's keeps its zone alone until a moment
// outside the range above asks for ICU's formatter.
struct Formats {
    std::unique_ptr<icu::TimeZone> zone;
    std::unique_ptr<icu::DateFormat> format;
    bool formatMade = false;

    icu::DateFormat* icuFormat(const std::string& base) {
        if (!formatMade) {
            formatMade = true;
            format = makeFormat(base, std::unique_ptr<icu::TimeZone>(zone ? zone->clone() : nullptr));
        }
        return format.get();
    }
};

Formats& formatsFor(const std::string& base, DateTimeZone zone) {
    thread_local std::map<std::pair<std::string, DateTimeZone>, Formats> formats;
    auto key = std::pair(base, zone);
    auto found = formats.find(key);
    if (found == formats.end()) {
        found = formats.emplace(std::move(key), Formats{}).first;
        found->second.zone.reset(makeZone(zone));
    }
    return found->second;
}

} // namespace

const std::string& dateLocaleName() {
    static const std::string name = [] {
        for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
            const char* value = std::getenv(variable);
            if (value && *value) return std::string(value);
        }
        return std::string("C");
    }();
    return name;
}

std::string dateTimeText(std::int64_t secondsSince1970, DateTimeZone zone) {
    return dateTimeText(secondsSince1970, zone, dateLocaleName());
}

std::string dateTimeText(std::int64_t secondsSince1970, DateTimeZone zone, std::string_view localeName) {
    if (secondsSince1970 > maximumSeconds || secondsSince1970 < -maximumSeconds) return dash;
    const std::string base = baseLocaleName(localeName);
    Formats& formats = formatsFor(base, zone);
    const UDate date = static_cast<UDate>(secondsSince1970) * 1000.0;
    if (base.empty() && formats.zone) {
        // The zone's offset as ICU's calendar takes it: at the moment itself.
        std::int32_t rawOffset = 0, dstOffset = 0;
        UErrorCode status = U_ZERO_ERROR;
        formats.zone->getOffset(date, false, rawOffset, dstOffset, status);
        const std::int64_t localMillis = secondsSince1970 * 1000 + rawOffset + dstOffset;
        if (U_SUCCESS(status) && localMillis >= firstFixedMillis && localMillis < endFixedMillis)
            return fixedEnglishText(localMillis);
    }
    icu::DateFormat* format = formats.icuFormat(base);
    if (!format) return dash;
    icu::UnicodeString text;
    format->format(date, text);
    std::string out;
    text.toUTF8String(out);
    return out.empty() ? dash : out;
}

} // namespace kx
