#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace kx {

// One argument of a formatted message.
class FormatArg {
public:
    using Value = std::variant<std::int64_t, std::uint64_t, double, std::string>;

    template <typename T, std::enable_if_t<std::is_integral_v<T> && std::is_signed_v<T>, int> = 0>
    FormatArg(T v) : value_(static_cast<std::int64_t>(v)) {}
    template <typename T, std::enable_if_t<std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>, int> = 0>
    FormatArg(T v) : value_(static_cast<std::uint64_t>(v)) {}
    FormatArg(bool v) : value_(std::string(v ? "true" : "false")) {}
    FormatArg(double v) : value_(v) {}
    FormatArg(std::string v) : value_(std::move(v)) {}
    FormatArg(std::string_view v) : value_(std::string(v)) {}
    FormatArg(const char* v) : value_(std::string(v ? v : "")) {}

    const Value& value() const { return value_; }

private:
    Value value_;
};

// Formats printf-style templates (%@ %s %d %i %ld %lld %u %lu %llu %x %X %f
// %c %%, flags '-' '0' '+' ' ', width, precision, positional "%1$@") from a
// list of typed arguments. The template is the only format: arguments are
// inserted as data. A conversion that does not fit its argument's type
// renders the argument as it is (numbers in decimal, texts unchanged); a
// missing argument renders as nothing. Independent of the user's locale.
std::string formatMessage(std::string_view format, const std::vector<FormatArg>& args);

inline std::string formatMessage(std::string_view format, std::initializer_list<FormatArg> args) {
    return formatMessage(format, std::vector<FormatArg>(args));
}

} // namespace kx
