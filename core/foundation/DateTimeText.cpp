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

std::unique_ptr<icu::DateFormat> makeFormat(const std::string& base, DateTimeZone zone) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateFormat> format;
    if (base.empty()) {
        format = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(u"MMM d, y, h:mm:ss a"),
                                                         icu::Locale("en", "US"), status);
    } else {
        format.reset(icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kMedium,
                                                             icu::Locale::createCanonical(base.c_str())));
    }
    if (U_FAILURE(status) || !format) return nullptr;
    format->adoptTimeZone(zone == DateTimeZone::utc ? icu::TimeZone::getGMT()->clone() : icu::TimeZone::createDefault());
    return format;
}

// A formatter is not safe to share between threads, and costly to make:
// each thread keeps one per locale and zone.
icu::DateFormat* formatFor(const std::string& base, DateTimeZone zone) {
    thread_local std::map<std::pair<std::string, DateTimeZone>, std::unique_ptr<icu::DateFormat>> formats;
    auto key = std::pair(base, zone);
    auto found = formats.find(key);
    if (found == formats.end()) found = formats.emplace(std::move(key), makeFormat(base, zone)).first;
    return found->second.get();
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
    icu::DateFormat* format = formatFor(baseLocaleName(localeName), zone);
    if (!format) return dash;
    icu::UnicodeString text;
    format->format(static_cast<UDate>(secondsSince1970) * 1000.0, text);
    std::string out;
    text.toUTF8String(out);
    return out.empty() ? dash : out;
}

} // namespace kx
