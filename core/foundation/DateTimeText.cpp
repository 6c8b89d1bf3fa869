#include "foundation/DateTimeText.h"

#include <charconv>
#include <ctime>

namespace kx {
namespace {

void appendNumber(std::string& out, long long value, int minDigits = 1) {
    char buffer[24];
    const bool negative = value < 0;
    const auto magnitude = negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    auto end = std::to_chars(buffer, buffer + sizeof buffer, magnitude).ptr;
    if (negative) out += '-';
    for (auto i = end - buffer; i < minDigits; ++i) out += '0';
    out.append(buffer, end);
}

} // namespace

std::string dateTimeText(std::int64_t secondsSince1970) {
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto t = static_cast<std::time_t>(secondsSince1970);
    std::tm parts{};
    if (!localtime_r(&t, &parts)) return "\u2013";
    std::string out = months[((parts.tm_mon % 12) + 12) % 12];
    out += ' ';
    appendNumber(out, parts.tm_mday);
    out += ", ";
    appendNumber(out, static_cast<long long>(parts.tm_year) + 1900);
    out += " at ";
    const int hour12 = parts.tm_hour % 12;
    appendNumber(out, hour12 == 0 ? 12 : hour12);
    out += ':';
    appendNumber(out, parts.tm_min, 2);
    out += ':';
    appendNumber(out, parts.tm_sec, 2);
    out += parts.tm_hour < 12 ? " AM" : " PM";
    return out;
}

} // namespace kx
