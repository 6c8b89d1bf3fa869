/*
 * Stores the user's names for one executable as a JSON file and reads them back. fileName turns a
 * base name and the leading bytes into an identity, which load and save combine with a folder to
 * find the file. Both go through decode: load to get the names, save to learn whether what is
 * already there may be replaced or removed. An undecodable file is renamed first, so the check has
 * to come before the write or the removal. sanitizeCustomName shares the grapheme replacement with
 * fileName but allows other punctuation.
 */
#include "analysis/CustomNamesFile.h"

#include "foundation/PrivateFolder.h"
#include "foundation/RegularFile.h"

#include <nlohmann/json.hpp>
#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace kx {

namespace {

constexpr std::uint64_t fnvOffsetBasis = 0xcbf29ce484222325ULL;
constexpr std::uint64_t fnvPrime = 0x100000001b3ULL;
// Written by save. decode asks only that the version is an integer and does not compare it with
// this number.
constexpr int formatVersion = 1;
// A names file is a few kilobytes; anything far larger is not ours.
constexpr std::size_t fileSizeLimit = 64u << 20;

// The numeric type covers more than decimal digits: superscript two and the Roman numeral
// characters count as numbers here too.
bool isLetterOrNumber(UChar32 c) {
    return u_isalpha(c) || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// Each grapheme that does not start with a letter or number and is not one
// of the allowed ASCII characters becomes one "_".
std::string replaceGraphemes(const icu::UnicodeString& text, std::string_view allowed) {
    std::string out;
    const auto append = [&](int32_t start, int32_t end) {
        const UChar32 first = text.char32At(start);
        // True when the grapheme is a single code point. A hyphen followed by a combining mark is
        // not, so it becomes "_" even where the hyphen is allowed, while a letter keeps its marks
        // because only its first code point is tested.
        const bool single = text.moveIndex32(start, 1) == end;
        if (isLetterOrNumber(first)) text.tempSubStringBetween(start, end).toUTF8String(out);
        else if (single && first < 0x80 && allowed.find(static_cast<char>(first)) != std::string_view::npos)
            out += static_cast<char>(first);
        else out += '_';
    };
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Without a break iterator the text is walked by code point, so a combining mark then stands
    // alone and gets its own "_".
    if (U_FAILURE(status) || !breaks) {
        for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) append(i, text.moveIndex32(i, 1));
        return out;
    }
    breaks->setText(text);
    int32_t start = breaks->first();
    for (int32_t end = breaks->next(); end != icu::BreakIterator::DONE; start = end, end = breaks->next())
        append(start, end);
    return out;
}

// ICU turns ill-formed UTF-8 into U+FFFD, which is neither letter nor number, so broken bytes end
// up as "_" after replaceGraphemes.
icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// The base name without the extension of its last path component.
std::string_view withoutExtension(std::string_view name) {
    const auto slash = name.rfind('/');
    const std::size_t componentStart = slash == std::string_view::npos ? 0 : slash + 1;
    const auto dot = name.rfind('.');
    // A dot that starts the last component or lies in an earlier one is no extension: ".profile"
    // and "dir.d/tool" come back whole, while "a.tar.gz" gives "a.tar".
    if (dot == std::string_view::npos || dot <= componentStart) return name;
    return name.substr(0, dot);
}

// Identities come from fileName; anything that could leave the folder is refused.
bool isPlainIdentity(const std::string& identity) {
    // A zero character is refused because the path later goes to system calls as a C string, which
    // would end there and name a different file.
    return !identity.empty() && identity.find('/') == std::string::npos && identity.find('\0') == std::string::npos &&
           identity != "." && identity != "..";
}

// Appends the suffix instead of replacing an extension, since an identity may contain dots:
// "lib.so-<digits>" must keep everything after its first dot.
std::filesystem::path fileIn(const std::filesystem::path& folder, const std::string& identity) {
    return folder / (identity + ".json");
}

// All or nothing: one malformed entry rejects the whole file, so save moves it aside rather than
// dropping the entries it could not read. The image text must be present but is not returned.
std::optional<CustomNamesFile::Names> decode(const std::string& text) {
    // With exceptions off, a syntax error yields a discarded value, which is not an object and so
    // fails the next test.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    const auto version = json.find("version");
    const auto image = json.find("image");
    const auto names = json.find("names");
    if (version == json.end() || !version->is_number_integer() || image == json.end() || !image->is_string() ||
        names == json.end() || !names->is_array())
        return std::nullopt;
    CustomNamesFile::Names result;
    for (const auto& entry : *names) {
        if (!entry.is_object()) return std::nullopt;
        const auto name = entry.find("name");
        const auto rva = entry.find("rva");
        if (name == entry.end() || !name->is_string() || rva == entry.end()) return std::nullopt;
        // Negative and fractional numbers are refused, as the key is an unsigned distance from the
        // image base.
        std::uint64_t value = 0;
        if (rva->is_number_unsigned()) value = rva->get<std::uint64_t>();
        else if (rva->is_number_integer() && rva->get<std::int64_t>() >= 0)
            value = static_cast<std::uint64_t>(rva->get<std::int64_t>());
        else return std::nullopt;
        // When an address occurs twice, the later entry wins.
        result.insert_or_assign(value, name->get<std::string>());
    }
    return result;
}

// A file that is there but cannot be read as names is the user's data all
// the same: it gets a free name beside it. False when it cannot be moved.
bool keepAsideUnlessDecodable(const std::filesystem::path& path, const std::string& identity) {
    std::string text;
    const RegularFile::Status result = RegularFile::read(path, fileSizeLimit, text);
    // Nothing needs moving when there is no file or its content decodes. Any other outcome, such
    // as a failed read, leads to the rename below.
    if (result == RegularFile::Status::missing || (result == RegularFile::Status::read && decode(text))) return true;
    for (int n = 1; n < 1000; ++n) {
        const auto aside = path.parent_path() / (identity + ".unreadable-" + std::to_string(n) + ".json");
        // rename would replace an existing file, so numbers already in use are skipped to keep
        // files set aside earlier. With 1 to 999 all taken the answer is false and the file stays
        // put.
        if (::access(aside.c_str(), F_OK) == 0) continue;
        return ::rename(path.c_str(), aside.c_str()) == 0;
    }
    return false;
}

} // namespace

std::filesystem::path CustomNamesFile::folderURL() { return PrivateFolder::dataRoot() / "Namen"; }

std::string CustomNamesFile::fileName(std::string_view baseName, ByteView bytes, std::uint64_t size) {
    std::uint64_t hash = fnvOffsetBasis;
    // Shorter input is hashed in full, and empty input leaves the offset basis unchanged.
    for (const std::uint8_t byte : bytes.subspan(0, std::min(bytes.size(), hashedByteCount))) {
        hash ^= byte;
        hash *= fnvPrime;
    }
    // The size enters as one 64-bit value in a single round, which separates files that share
    // their first 8192 bytes but differ in length.
    hash ^= size;
    hash *= fnvPrime;
    // Sixteen digits, zero-padded, and the terminator.
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
    // A slash is not among the allowed characters, so "dir/app.exe" becomes "dir_app-<digits>" and
    // passes isPlainIdentity.
    return replaceGraphemes(unicode(withoutExtension(baseName)), "-_.") + "-" + digits;
}

CustomNamesFile::Names CustomNamesFile::load(const std::string& identity) { return load(folderURL(), identity); }

CustomNamesFile::Names CustomNamesFile::load(const std::filesystem::path& folder, const std::string& identity) {
    std::string text;
    if (!isPlainIdentity(identity) ||
        RegularFile::read(fileIn(folder, identity), fileSizeLimit, text) != RegularFile::Status::read)
        return {};
    return decode(text).value_or(Names{});
}

bool CustomNamesFile::save(const Names& names, const std::string& identity, const std::string& imageName) {
    return save(folderURL(), names, identity, imageName);
}

bool CustomNamesFile::save(const std::filesystem::path& folder, const Names& names, const std::string& identity,
                           const std::string& imageName) {
    if (!isPlainIdentity(identity)) return false;
    const auto path = fileIn(folder, identity);
    if (names.empty()) {
        // A failed removal is no failure: the set is empty either way.
        if (keepAsideUnlessDecodable(path, identity)) ::unlink(path.c_str());
        return true;
    }
    if (!PrivateFolder::make(folder)) return false;
    // Must precede the write, which replaces whatever stands at the path. Giving up here leaves
    // both the old file and its content untouched.
    if (!keepAsideUnlessDecodable(path, identity)) return false;
    nlohmann::json entries = nlohmann::json::array();
    // The map yields ascending addresses, so the same set of names produces the same order in the
    // file. Each inner list of pairs with a string first becomes a JSON object.
    for (const auto& [rva, name] : names) entries.push_back({{"name", name}, {"rva", rva}});
    const nlohmann::json document = {{"version", formatVersion}, {"image", imageName}, {"names", std::move(entries)}};
    // The replace handler writes U+FFFD for invalid UTF-8 in a name; the default handler would
    // throw out of save.
    return PrivateFolder::writeFileAtomically(path, document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::optional<std::string> sanitizeCustomName(std::string_view name) {
    // Trimming comes first, because white space that remains inside turns into "_": "  my func "
    // gives "my_func". A hyphen becomes "_" here, unlike in fileName.
    const icu::UnicodeString text = unicode(name);
    int32_t start = 0;
    int32_t end = text.length();
    while (start < end && u_isUWhiteSpace(text.char32At(start))) start = text.moveIndex32(start, 1);
    while (end > start && u_isUWhiteSpace(text.char32At(text.moveIndex32(end, -1)))) end = text.moveIndex32(end, -1);
    if (start == end) return std::nullopt;
    return replaceGraphemes(icu::UnicodeString(text, start, end - start), "_.$@?~");
}

} // namespace kx
