/*
 * Expands printf-style messages, letting the type held by each argument, not a length modifier,
 * decide how it is read. formatMessage() scans the text, gathers each placeholder's flags, width
 * and precision, and hands them with the argument to convert(), which makes sign and digits and
 * leaves the filling to pad(). Unknown or cut-off placeholders are copied out as they stand, and
 * one whose argument is absent adds nothing.
 */
#include "foundation/MessageFormatter.h"

#include <charconv>
#include <cmath>

namespace kx {
namespace {

struct Placeholder {
    bool leftAlign = false;
    bool zeroPad = false;
    bool plus = false;
    bool space = false;
    int width = 0;
    // -1 means that none was given, which differs from 0: "%f" shows six decimals, "%.0f" none.
    int precision = -1;
};

std::string toDecimal(std::uint64_t magnitude) {
    // A 64-bit value takes at most 20 decimal digits. to_chars writes no terminator, so the string
    // is made from the range.
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude);
    return std::string(buffer, result.ptr);
}

std::string toHex(std::uint64_t value, bool upper) {
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, 16);
    std::string text(buffer, result.ptr);
    if (upper)
        for (auto& c : text) c = static_cast<char>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c);
    return text;
}

std::string toFixed(double value, int precision) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // The largest double has 309 digits before the point; with the precision capped at 64 by
    // formatMessage(), sign and point included, 375 bytes are enough.
    char buffer[512];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision < 0 ? 6 : precision);
    if (result.ec != std::errc()) return "?";
    return std::string(buffer, result.ptr);
}

std::string pad(std::string sign, std::string digits, const Placeholder& placeholder, bool numeric) {
    std::size_t length = sign.size() + digits.size();
    if (placeholder.width > 0 && length < static_cast<std::size_t>(placeholder.width)) {
        std::size_t fill = static_cast<std::size_t>(placeholder.width) - length;
        // Left alignment is tested first and so wins over zero padding. Zeros go between sign and
        // digits: "-" and "42" at width 6 give "-00042". Text that is not numeric is filled with
        // spaces even when zeros were asked for.
        if (placeholder.leftAlign) return sign + digits + std::string(fill, ' ');
        if (placeholder.zeroPad && numeric) return sign + std::string(fill, '0') + digits;
        return std::string(fill, ' ') + sign + digits;
    }
    return sign + digits;
}

std::string renderPlain(const FormatArg::Value& value) {
    if (auto s = std::get_if<std::string>(&value)) return *s;
    if (auto i = std::get_if<std::int64_t>(&value))
        return *i < 0 ? "-" + toDecimal(0 - static_cast<std::uint64_t>(*i)) : toDecimal(static_cast<std::uint64_t>(*i));
    if (auto u = std::get_if<std::uint64_t>(&value)) return toDecimal(*u);
    return toFixed(std::get<double>(value), -1);
}

std::string signFor(bool negative, const Placeholder& placeholder) {
    if (negative) return "-";
    if (placeholder.plus) return "+";
    if (placeholder.space) return " ";
    return "";
}

// A value whose type does not suit the conversion leaves the switch and is rendered plainly, so a
// string given to "%d" appears as it is, still padded to the width.
std::string convert(char conversion, const FormatArg::Value& value, const Placeholder& placeholder) {
    switch (conversion) {
    case 'd':
    case 'i': {
        if (auto i = std::get_if<std::int64_t>(&value)) {
            bool negative = *i < 0;
            // Negated as unsigned, because the smallest int64 has no positive counterpart in its
            // own type; here it becomes 2^63.
            auto magnitude = negative ? 0 - static_cast<std::uint64_t>(*i) : static_cast<std::uint64_t>(*i);
            return pad(signFor(negative, placeholder), toDecimal(magnitude), placeholder, true);
        }
        if (auto u = std::get_if<std::uint64_t>(&value)) return pad(signFor(false, placeholder), toDecimal(*u), placeholder, true);
        break;
    }
    case 'u':
        if (auto u = std::get_if<std::uint64_t>(&value)) return pad("", toDecimal(*u), placeholder, true);
        // A negative number is shown as its 64-bit two's complement: -1 gives 18446744073709551615
        // here and sixteen f digits under "%x".
        if (auto i = std::get_if<std::int64_t>(&value)) return pad("", toDecimal(static_cast<std::uint64_t>(*i)), placeholder, true);
        break;
    case 'x':
    case 'X': {
        bool upper = conversion == 'X';
        if (auto u = std::get_if<std::uint64_t>(&value)) return pad("", toHex(*u, upper), placeholder, true);
        if (auto i = std::get_if<std::int64_t>(&value)) return pad("", toHex(static_cast<std::uint64_t>(*i), upper), placeholder, true);
        break;
    }
    case 'f':
    case 'F': {
        double number = 0;
        if (auto d = std::get_if<double>(&value)) number = *d;
        else if (auto i = std::get_if<std::int64_t>(&value)) number = static_cast<double>(*i);
        else if (auto u = std::get_if<std::uint64_t>(&value)) number = static_cast<double>(*u);
        else break;
        // Digits come from the magnitude and the sign is made apart, so that pad() can put zeros
        // between them. Negative zero gets no minus.
        std::string digits = toFixed(std::fabs(number), placeholder.precision);
        return pad(signFor(std::signbit(number) && number != 0, placeholder), digits, placeholder, true);
    }
    case 'c':
        // Only the low byte is kept, and it counts as text, so it is never padded with zeros.
        if (auto i = std::get_if<std::int64_t>(&value)) return pad("", std::string(1, static_cast<char>(*i)), placeholder, false);
        if (auto u = std::get_if<std::uint64_t>(&value)) return pad("", std::string(1, static_cast<char>(*u)), placeholder, false);
        break;
    default:
        break;
    }
    // Reached by "%s" and "%@" as well as by mismatched values; precision shortens only those two,
    // so "%.3s" turns "abcdef" into "abc".
    std::string text = renderPlain(value);
    if ((conversion == 's' || conversion == '@') && placeholder.precision >= 0 && text.size() > static_cast<std::size_t>(placeholder.precision))
        text.resize(static_cast<std::size_t>(placeholder.precision));
    return pad("", text, placeholder, false);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

std::string formatMessage(std::string_view format, const std::vector<FormatArg>& args) {
    std::string out;
    out.reserve(format.size() + 16);
    std::size_t nextArg = 0;
    std::size_t i = 0;
    while (i < format.size()) {
        char c = format[i];
        if (c != '%') {
            out.push_back(c);
            ++i;
            continue;
        }
        std::size_t start = i++;
        if (i < format.size() && format[i] == '%') {
            out.push_back('%');
            ++i;
            continue;
        }
        // Optional positional index "n$".
        std::size_t argIndex = nextArg;
        bool positional = false;
        {
            // Looks ahead with j and moves i only once a '$' proves the digits to be a position.
            // "%2$s" picks argument 1 counted from 0, while the digits of "%20d" are left to be
            // read again as the width. The limit on n keeps a long run of digits from overflowing.
            std::size_t j = i;
            int n = 0;
            while (j < format.size() && isDigit(format[j]) && n < 1000) n = n * 10 + (format[j++] - '0');
            if (j > i && j < format.size() && format[j] == '$' && n > 0) {
                argIndex = static_cast<std::size_t>(n - 1);
                positional = true;
                i = j + 1;
            }
        }
        Placeholder placeholder;
        // Flags may come in any order and repeat; '#' is accepted without effect. A leading 0 is
        // taken here, so "%05d" means zero padding and width 5.
        for (; i < format.size(); ++i) {
            char f = format[i];
            if (f == '-') placeholder.leftAlign = true;
            else if (f == '0') placeholder.zeroPad = true;
            else if (f == '+') placeholder.plus = true;
            else if (f == ' ') placeholder.space = true;
            else if (f == '#') continue;
            else break;
        }
        while (i < format.size() && isDigit(format[i])) placeholder.width = std::min(placeholder.width * 10 + (format[i++] - '0'), 4096);
        if (i < format.size() && format[i] == '.') {
            ++i;
            // A dot without digits means precision 0. The caps, 4096 for width and 64 for
            // precision, are applied at each digit, so neither number can overflow.
            placeholder.precision = 0;
            while (i < format.size() && isDigit(format[i])) placeholder.precision = std::min(placeholder.precision * 10 + (format[i++] - '0'), 64);
        }
        while (i < format.size() && (format[i] == 'l' || format[i] == 'h' || format[i] == 'z' || format[i] == 'q' || format[i] == 'j' || format[i] == 't')) ++i;
        // The text ended before a conversion character: the rest is copied from its '%' on.
        if (i >= format.size()) {
            out.append(format.substr(start));
            break;
        }
        char conversion = format[i++];
        static constexpr std::string_view known = "@sdiuxXfFc";
        // Copied whole and without using up an argument, so the placeholders after it keep theirs.
        if (known.find(conversion) == std::string_view::npos) {
            out.append(format.substr(start, i - start));
            continue;
        }
        // Positional placeholders leave the running count alone: "%2$s %s" with the arguments a
        // and b gives "b a".
        if (!positional) ++nextArg;
        if (argIndex < args.size()) out += convert(conversion, args[argIndex].value(), placeholder);
    }
    return out;
}

} // namespace kx
