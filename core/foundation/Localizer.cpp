#include "foundation/Localizer.h"

#include "foundation/TextDecoding.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace kx {

std::vector<std::pair<std::string_view, std::string_view>> embeddedStringTables();

namespace {

// A reader of the tables' own shape, one flat object of string values, that
// makes no document on the way (the first text shown pays for every table).
// It answers false for anything else, which the general parser then reads
// (and rejects, where it is malformed).
class FlatTableReader {
public:
    explicit FlatTableReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    bool read(std::vector<std::pair<std::string, std::string>>& entries) {
        skipSpace();
        if (!take('{')) return false;
        skipSpace();
        if (take('}')) return atEnd();
        for (;;) {
            std::string key, value;
            if (!readString(key)) return false;
            skipSpace();
            if (!take(':')) return false;
            skipSpace();
            if (!readString(value)) return false;
            entries.emplace_back(std::move(key), std::move(value));
            skipSpace();
            if (take('}')) return atEnd();
            if (!take(',')) return false;
            skipSpace();
        }
    }

private:
    bool take(char c) {
        if (p_ == end_ || *p_ != c) return false;
        ++p_;
        return true;
    }
    void skipSpace() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }
    bool atEnd() {
        skipSpace();
        return p_ == end_;
    }
    bool hex4(std::uint32_t& unit) {
        if (end_ - p_ < 4) return false;
        unit = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = *p_++;
            const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (digit < 0) return false;
            unit = unit << 4 | static_cast<std::uint32_t>(digit);
        }
        return true;
    }
    // The length of the well-formed UTF-8 sequence at p_, or 0.
    std::size_t sequenceLength() const {
        const auto lead = static_cast<unsigned char>(*p_);
        const std::size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
        if (length == 0 || end_ - p_ < static_cast<std::ptrdiff_t>(length)) return 0;
        const auto second = static_cast<unsigned char>(p_[1]);
        // No overlong forms, no surrogates, nothing past U+10FFFF.
        const unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
        if (second < low || second > high) return 0;
        for (std::size_t i = 2; i < length; ++i)
            if ((static_cast<unsigned char>(p_[i]) & 0xC0) != 0x80) return 0;
        return length;
    }
    bool readString(std::string& out) {
        if (!take('"')) return false;
        for (;;) {
            const char* run = p_;
            while (p_ != end_ && kPlain[static_cast<unsigned char>(*p_)]) ++p_;
            out.append(run, p_);
            if (p_ == end_) return false;
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                return true;
            }
            if (c >= 0x80) {
                const std::size_t length = sequenceLength();
                if (length == 0) return false;
                out.append(p_, length);
                p_ += length;
                continue;
            }
            if (c != '\\' || end_ - p_ < 2) return false;  // a control character
            ++p_;
            const char escape = *p_++;
            switch (escape) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                std::uint32_t unit = 0;
                if (!hex4(unit)) return false;
                if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    std::uint32_t low = 0;
                    if (!take('\\') || !take('u') || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                    unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                }
                appendUTF8(out, static_cast<char32_t>(unit));
                break;
            }
            default: return false;
            }
        }
    }

    // The bytes that stand for themselves in a string: printable ASCII but the quote and the backslash.
    static constexpr auto kPlain = [] {
        std::array<bool, 256> plain{};
        for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
        return plain;
    }();

    const char* p_;
    const char* end_;
};

} // namespace

Localizer::Localizer(const std::vector<std::string_view>& jsonTables) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (auto table : jsonTables) {
        entries.clear();
        if (FlatTableReader(table).read(entries)) {
            texts_.reserve(texts_.size() + entries.size());
            // A key given twice keeps its last text, as the general parser keeps it.
            for (auto& [key, value] : entries) texts_.insert_or_assign(std::move(key), std::move(value));
            continue;
        }
        auto json = nlohmann::json::parse(table, nullptr, false);
        if (!json.is_object()) continue;
        for (auto& [key, value] : json.items()) {
            if (value.is_string()) texts_[key] = value.get<std::string>();
        }
    }
}

Localizer Localizer::embedded(std::string_view language) {
    std::vector<std::string_view> base;
    std::vector<std::string_view> translation;
    for (const auto& [tableLanguage, json] : embeddedStringTables()) {
        if (tableLanguage.empty()) base.push_back(json);
        else if (tableLanguage == language) translation.push_back(json);
    }
    base.insert(base.end(), translation.begin(), translation.end());
    return Localizer(base);
}

std::string Localizer::userLanguage() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (!value || !*value) continue;
        std::string_view locale(value);
        if (locale == "C" || locale == "POSIX" || locale.starts_with("C.")) return {};
        std::string language;
        for (char c : locale.substr(0, 2))
            if (c >= 'A' && c <= 'Z') language += static_cast<char>(c - 'A' + 'a');
            else if (c >= 'a' && c <= 'z') language += c;
        return language.size() == 2 ? language : std::string();
    }
    return {};
}

const Localizer& Localizer::shared() {
    static const Localizer instance = embedded(userLanguage());
    return instance;
}

std::string Localizer::text(std::string_view key) const {
    auto found = texts_.find(key);
    return found == texts_.end() ? std::string(key) : found->second;
}

std::string Localizer::format(std::string_view key, const std::vector<FormatArg>& args) const {
    return formatMessage(text(key), args);
}

bool Localizer::contains(std::string_view key) const { return texts_.find(key) != texts_.end(); }

} // namespace kx
