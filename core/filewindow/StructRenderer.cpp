/*
 * Walks structure fields over a byte source, turning them into indented text lines or only
 * measuring how far they reach. One walker serves both uses: its field methods take a position and
 * return the one after the field, and share the output lines, the step count and the chain of
 * structures being expanded. Once the line limit is hit, output stops but positions are still
 * worked out; running out of steps or depth ends the whole walk. The static byte size is a
 * separate recursion that reads no data and gives up where the size depends on it.
 */
#include "filewindow/StructRenderer.h"

#include "hexlayout/TextGlyphs.h"
#include "foundation/CheckedMath.h"
#include "foundation/Localizer.h"
#include "foundation/TextDecoding.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <map>
#include <string_view>
#include <unordered_map>

namespace kx {
namespace {

constexpr const char* incompleteMark = "\u2026";
std::string truncatedLine() { return localized("struct_render_truncated_line"); }
// The furthest an open string is searched for its terminator. It does not depend on the render
// limits, so measuring and rendering agree on where the next field starts.
constexpr std::int64_t openStringByteLimit = 4096;

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    auto sum = checkedAdd(a, b);
    // A sum overflows only when both operands have the same sign, so the sign of b tells which end
    // was passed.
    return sum ? *sum : (b > 0 ? INT64_MAX : INT64_MIN);
}

// For factors that are not negative, as the counts and sizes passed here are; an overflow
// therefore can only mean the upper end.
std::int64_t saturatingMul(std::int64_t a, std::int64_t b) {
    auto product = checkedMul(a, b);
    return product ? *product : INT64_MAX;
}

std::string decimal(std::int64_t value) { return std::to_string(value); }
std::string decimal(std::uint64_t value) { return std::to_string(value); }

std::string hexPattern(std::uint64_t pattern) {
    std::array<char, 20> buffer{};
    auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), pattern, 16);
    std::string text(buffer.data(), result.ptr);
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return " (0x" + text + ")";
}

bool isTextType(const StructFieldType& type) {
    return !type.isReference() && (type.builtin == StructBuiltinType::char_ || type.builtin == StructBuiltinType::wchar);
}

using DefinitionIndex = std::unordered_map<std::string_view, const StructDefinition*>;

// Keys and pointers refer into the given vector, which must stay alive and unchanged as long as
// the index is used.
DefinitionIndex indexDefinitions(const std::vector<StructDefinition>& definitions) {
    DefinitionIndex index;
    for (const auto& d : definitions) index.emplace(d.name, &d);  // the first of a name wins
    return index;
}

// One rendering: the shared state of the recursive walk.
class StructWalk {
public:
    // Keeps references to the data and the limits, so both must outlive the walk. A null lines
    // pointer means measuring only.
    StructWalk(const std::vector<StructDefinition>& definitions, const ByteSource& data, Endianness order,
               TextEncodingMode encoding, std::vector<std::string>* lines, const StructRenderLimits& limits)
        : index_(indexDefinitions(definitions)), data_(data), end_(data.size()), order_(order), encoding_(encoding),
          lines_(lines), limits_(limits) {}

    // Renders the fields in order from pos and returns the position after the last one handled.
    // Each level indents by four spaces, and a negative level counts as zero.
    std::int64_t fields(const std::vector<StructField>& fields, std::int64_t pos, int level) {
        std::string pad(static_cast<std::size_t>(std::max(level, 0)) * 4, ' ');
        for (const auto& field : fields) {
            if (!step()) break;
            // A char or wchar array is a string when open or of two or more elements; "char c[1]"
            // goes to builtin() and shows as a single value.
            if (field.type.isReference()) pos = reference(field, pos, level, pad);
            else if (isTextType(field.type) && field.arrayCount && *field.arrayCount != 1) pos = text(field, pos, pad);
            else pos = builtin(field, pos, pad);
        }
        return pos;
    }

private:
    bool emitting() const { return lines_ && !truncated_; }

    void emit(std::string line) {
        if (!emitting()) return;
        // The marker line goes in on top of the limit, so the vector can end with maxLines + 1
        // entries. Lines the caller had already put there count too.
        if (lines_->size() >= limits_.maxLines) return truncate();
        lines_->push_back(std::move(line));
    }

    // Adds the marker at most once, since emitting() is false from then on.
    void truncate() {
        if (emitting()) lines_->push_back(truncatedLine());
        truncated_ = true;
    }

    // Counts fields over the whole walk, not per structure, and stays false once the limit is
    // passed. This bounds nested arrays that would go on being measured after the last line.
    bool step() {
        if (exhausted_) return false;
        if (++steps_ <= limits_.maxSteps) return true;
        exhausted_ = true;
        truncate();
        return false;
    }

    // A byte string reads as the text pane reads bytes under the ASCII
    // setting; otherwise as UTF-8 (UTF-16 is for wchar strings).
    std::string narrowText(ByteView bytes) const {
        if (encoding_ != TextEncodingMode::ascii) return utf8Lossy(bytes);
        std::string text;
        for (const auto& glyph : asciiTextGlyphs(bytes)) text += glyph;
        return text;
    }

    bool littleEndian(const StructField& field) const {
        // The field's mark can only force little endian; it changes nothing when the order is
        // little already.
        return field.littleEndianOverride.value_or(false) || order_ == Endianness::little;
    }

    std::int64_t builtin(const StructField& field, std::int64_t pos, const std::string& pad) {
        const std::int64_t size = structBuiltinSize(field.type.builtin);
        // An unset count, 0 and 1 all mean one element, shown without an index.
        const std::int64_t count = field.arrayCount.value_or(1) >= 2 ? *field.arrayCount : 1;
        if (count == 1) {
            if (emitting())
                emit(pad + field.name + " = " + formatStructFieldValue(field.type.builtin, littleEndian(field), data_, pos).text);
            return saturatingAdd(pos, size);
        }
        // Elements up to and including the first incomplete one.
        std::int64_t i = 0;
        for (; i < count && emitting(); ++i) {
            auto value = formatStructFieldValue(field.type.builtin, littleEndian(field), data_, pos);
            emit(pad + field.name + "[" + decimal(i) + "] = " + value.text);
            pos = saturatingAdd(pos, size);
            // The position already includes the incomplete element. With 6 bytes left, ten 4-byte
            // integers show [0] and an incomplete [1], and the next field starts 8 bytes on.
            if (!value.complete) return pos;
        }
        if (i == count) return pos;
        // Without output, works out where the loop above would have stopped instead of reading.
        // For the same ten integers and 6 bytes, whole is 1, so min(10, 2) * 4 again gives 8.
        std::int64_t whole = pos >= 0 && pos < end_ ? (end_ - pos) / size : 0;
        return saturatingAdd(pos, saturatingMul(std::min(count - i, saturatingAdd(whole, 1)), size));
    }

    // Fixed-length (count >= 2) and open (count 0) strings.
    std::int64_t text(const StructField& field, std::int64_t pos, const std::string& pad) {
        const bool wide = field.type.builtin == StructBuiltinType::wchar;
        const std::int64_t size = wide ? 2 : 1;
        const std::int64_t count = *field.arrayCount;
        const bool open = count == 0;
        // A fixed string's length is known without reading it. An open one must be read even when
        // nothing is shown, because its terminator decides where the next field starts.
        if (!open && !emitting()) return saturatingAdd(pos, saturatingMul(count, size));
        const std::int64_t byteLimit =
            open ? openStringByteLimit : std::min(saturatingMul(count, size), static_cast<std::int64_t>(limits_.maxStringBytes));
        // One read of everything the string may show; elements cut by the end
        // of the data are not read.
        Bytes chunk(static_cast<std::size_t>(pos >= 0 && pos < end_ ? std::min(byteLimit, end_ - pos) : 0));
        // Rounds down to whole elements: 5 bytes read for a wchar string leave 4.
        chunk.resize(data_.read(pos, chunk) / static_cast<std::size_t>(size) * static_cast<std::size_t>(size));
        Bytes narrow;
        std::u16string units;
        std::int64_t read = 0;
        bool terminated = false;
        while (read < static_cast<std::int64_t>(chunk.size())) {
            auto value = structIntegerFromBytes(ByteView(chunk).subspan(static_cast<std::size_t>(read), size), littleEndian(field));
            // Advances before the test for zero so that the terminator belongs to the string: an
            // open string "ab" followed by a zero byte takes 3 bytes.
            read += size;
            if (value == 0) {
                terminated = true;
                break;
            }
            if (wide) units.push_back(static_cast<char16_t>(value));
            else narrow.push_back(static_cast<std::uint8_t>(value));
        }
        std::string shown = wide ? utf16UnitsToUTF8(units) : narrowText(narrow);
        // Marks only a string stopped by the display limit. One that met its terminator or the end
        // of the data is shown without the mark.
        bool cut = !open && !terminated && read == byteLimit && byteLimit < saturatingMul(count, size);
        emit(pad + field.name + " = \"" + shown + "\"" + (cut ? incompleteMark : ""));
        // A fixed string takes its declared room however early it ends: "char s[8]" holding "ab"
        // still moves 8 bytes.
        return saturatingAdd(pos, open ? read : saturatingMul(count, size));
    }

    std::int64_t reference(const StructField& field, std::int64_t pos, int level, const std::string& pad) {
        const std::string& typeName = *field.type.reference;
        auto found = index_.find(typeName);
        if (found == index_.end()) {
            emit(pad + field.name + " = " + localizedFormat("struct_render_unknown_type_format", {typeName}));
            // An unknown type takes no room, so the next field is read from the same position.
            return pos;
        }
        // The type is already being expanded further up, and going into it again would never end.
        // Like an unknown type it takes no room.
        if (std::find(chain_.begin(), chain_.end(), typeName) != chain_.end()) {
            emit(pad + field.name + " = " + localizedFormat("struct_render_recursive_type_format", {typeName}));
            return pos;
        }
        // Too deep a nesting ends the whole walk, not just this field; the enclosing loops see
        // exhausted_ and return.
        if (chain_.size() >= limits_.maxDepth) {
            truncate();
            exhausted_ = true;
            return pos;
        }
        const StructDefinition& definition = *found->second;
        const std::int64_t count = field.arrayCount.value_or(1) >= 2 ? *field.arrayCount : 1;
        chain_.push_back(typeName);
        for (std::int64_t i = 0; i < count && !exhausted_; ++i) {
            const std::int64_t start = pos;
            if (count == 1) emit(pad + field.name + " (" + typeName + ")");
            else emit(pad + field.name + "[" + decimal(i) + "] (" + typeName + ")");
            pos = fields(definition.fields, pos, level + 1);
            if (emitting() || exhausted_) continue;
            // No more lines: elements that took no room, or that start past
            // the end of the data, all take the same room as this one.
            if (pos == start) break;
            // Inside the data each element still has to be walked, because open strings can give
            // elements different lengths. Past the end they are all empty: if the element at i = 2
            // of 10 took 8 bytes, the other 7 add 56.
            if (start >= end_) {
                pos = saturatingAdd(pos, saturatingMul(count - i - 1, pos - start));
                break;
            }
        }
        // The chain holds only the enclosing structures, so a sibling field may use the same type
        // again.
        chain_.pop_back();
        return pos;
    }

    DefinitionIndex index_;
    const ByteSource& data_;
    std::int64_t end_;
    Endianness order_;
    TextEncodingMode encoding_;
    // Null when only measuring.
    std::vector<std::string>* lines_;
    const StructRenderLimits& limits_;
    // Type names of the structures being expanded, outermost first; its length is the depth
    // checked against maxDepth.
    std::vector<std::string> chain_;
    std::size_t steps_ = 0;
    // Ends the output only, while exhausted_ also ends the walk.
    bool truncated_ = false;
    bool exhausted_ = false;
};

// Adds up the size that holds for any data, or gives nothing for an open array, an unknown type, a
// cycle, too deep a nesting or an overflow. The set expanding holds the names on the current path,
// and known remembers finished names, failed ones included. Without it, structures that each name
// the previous one twice would double the work at every level.
std::optional<std::int64_t> byteSize(const std::vector<StructField>& fields, const DefinitionIndex& index,
                                     std::set<std::string>& expanding,
                                     std::map<std::string, std::optional<std::int64_t>, std::less<>>& known) {
    std::int64_t total = 0;
    for (const auto& field : fields) {
        // True only for a count that is set to zero; an unset count does not compare equal to 0.
        if (field.arrayCount == 0) return std::nullopt;
        const std::int64_t count = field.arrayCount.value_or(1) >= 2 ? *field.arrayCount : 1;
        std::optional<std::int64_t> element;
        if (!field.type.isReference()) {
            element = structBuiltinSize(field.type.builtin);
        } else {
            const std::string& name = *field.type.reference;
            auto found = index.find(name);
            if (found == index.end() || expanding.count(name)) return std::nullopt;
            // A name's size does not depend on where it is met: a cycle through
            // it fails from anywhere.
            if (auto memo = known.find(name); memo != known.end()) {
                element = memo->second;
            } else {
                if (expanding.size() >= StructRenderLimits{}.maxDepth) return std::nullopt;
                expanding.insert(name);
                element = byteSize(found->second->fields, index, expanding, known);
                // Only the current path may hold the name, or a second field of the same type
                // would look like a cycle.
                expanding.erase(name);
                known.emplace(name, element);
            }
        }
        if (!element) return std::nullopt;
        auto product = checkedMul(count, *element);
        auto sum = product ? checkedAdd(total, *product) : std::nullopt;
        if (!sum) return std::nullopt;
        total = *sum;
    }
    return total;
}

} // namespace

// Appends to lines and returns the offset after the last field handled, which can lie past the end
// of the data.
std::int64_t renderStructFields(const std::vector<StructField>& fields, const std::vector<StructDefinition>& definitions,
                                const ByteSource& data, std::int64_t offset, Endianness order, TextEncodingMode encoding,
                                int level, std::vector<std::string>& lines, const StructRenderLimits& limits) {
    StructWalk walk(definitions, data, order, encoding, &lines, limits);
    return walk.fields(fields, offset, level);
}

std::int64_t structEndOffset(const std::vector<StructField>& fields, const std::vector<StructDefinition>& definitions,
                             const ByteSource& data, std::int64_t offset, Endianness order,
                             const StructRenderLimits& limits) {
    // Text never changes how far a field reaches.
    StructWalk walk(definitions, data, order, TextEncodingMode::utf8, nullptr, limits);
    return walk.fields(fields, offset, 0);
}

// Names in expanding count as being expanded already, so a field that refers to one gives no size.
// The set is copied and the caller's stays as it was.
std::optional<std::int64_t> structByteSize(const std::vector<StructField>& fields,
                                           const std::vector<StructDefinition>& definitions,
                                           const std::set<std::string>& expanding) {
    auto index = indexDefinitions(definitions);
    std::set<std::string> names = expanding;
    std::map<std::string, std::optional<std::int64_t>, std::less<>> known;
    return byteSize(fields, index, names, known);
}

// Reads up to count bytes, fewer at the end of the data or when the source delivers less. The
// result is complete only if the full count arrived: 8 bytes asked for with 5 left gives 5 and not
// complete.
StructBytes readStructBytes(std::int64_t offset, std::int64_t count, const ByteSource& data) {
    StructBytes result;
    if (offset < 0 || count < 1 || offset >= data.size()) return result;
    result.bytes.resize(static_cast<std::size_t>(std::min(count, data.size() - offset)));
    result.bytes.resize(data.read(offset, result.bytes));
    result.complete = static_cast<std::int64_t>(result.bytes.size()) == count;
    return result;
}

// The bytes 34 12 give 0x1234 in little endian and 0x3412 in big endian. Bytes after the eighth
// are ignored, and an empty view gives 0.
std::uint64_t structIntegerFromBytes(ByteView bytes, bool littleEndian) {
    std::uint64_t value = 0;
    std::size_t count = std::min<std::size_t>(bytes.size(), 8);
    for (std::size_t i = 0; i < count; ++i) {
        // Widened before the shift, since a byte would otherwise be promoted to int and shifting
        // that by 32 or more is undefined.
        if (littleEndian) value |= std::uint64_t(bytes[i]) << (8 * i);
        else value = (value << 8) | bytes[i];
    }
    return value;
}

std::string formatStructFloat(double value) {
    // A NaN's sign bit is no part of its text.
    if (std::isnan(value)) return "nan";
    std::array<char, 64> buffer{};
    std::to_chars_result result;
    // Whole numbers below 1e15 keep one decimal, so 3 shows as "3.0". Others get six significant
    // digits: 1234567.5 becomes "1.23457e+06". Infinity fails the first test and comes out as
    // "inf".
    if (std::fabs(value) < 1e15 && std::round(value) == value)
        result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, 1);
    else
        result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::general, 6);
    return std::string(buffer.data(), result.ptr);
}

// The size is set even when the bytes are incomplete, and the text is then only the ellipsis.
StructValueText formatStructFieldValue(StructBuiltinType type, bool littleEndian, const ByteSource& data,
                                       std::int64_t offset) {
    StructValueText result;
    result.size = structBuiltinSize(type);
    auto read = readStructBytes(offset, result.size, data);
    if (!read.complete) {
        result.text = incompleteMark;
        return result;
    }
    result.complete = true;
    const std::uint64_t v = structIntegerFromBytes(read.bytes, littleEndian);
    using T = StructBuiltinType;
    // Puts the character in quotes after its number and leaves the quotes empty when it cannot be
    // shown, so a zero reads "0, ''".
    auto withCharacter = [](std::string number, std::uint64_t code, bool shown) {
        std::string text = std::move(number) + ", '";
        if (shown) appendUTF8(text, static_cast<char32_t>(code));
        return text + "'";
    };
    switch (type) {
    // The number is signed but the character comes from the unsigned byte: 0xE9 shows -23 with
    // U+00E9.
    case T::char_: result.text = withCharacter(decimal(std::int64_t(std::int8_t(v))), v, v != 0); break;
    // A surrogate is only half of a UTF-16 pair and has no UTF-8 form of its own, so only its
    // number is shown.
    case T::wchar: result.text = withCharacter(decimal(v), v, v != 0 && (v < 0xD800 || v > 0xDFFF)); break;
    case T::byte: result.text = decimal(v); break;
    // The narrowing cast brings back the sign while the pattern keeps the raw bits: 0xFFFF shows
    // as "-1 (0xFFFF)".
    case T::short_: result.text = decimal(std::int64_t(std::int16_t(v))) + hexPattern(v); break;
    case T::word: result.text = decimal(v) + hexPattern(v); break;
    case T::int32:
    case T::long32: result.text = decimal(std::int64_t(std::int32_t(v))) + hexPattern(v); break;
    case T::dword:
    case T::uint32: result.text = decimal(v) + hexPattern(v); break;
    case T::int64:
    case T::longlong: result.text = decimal(std::int64_t(v)) + hexPattern(v); break;
    case T::ulonglong: result.text = decimal(v) + hexPattern(v); break;
    // Reinterprets the bits rather than converting the number; bit_cast needs equal sizes, hence
    // the cut to 32 bits. Six significant digits hide the noise of widening to double, so 0.1f
    // shows as "0.1".
    case T::float_: result.text = formatStructFloat(std::bit_cast<float>(std::uint32_t(v))); break;
    case T::double_: result.text = formatStructFloat(std::bit_cast<double>(v)); break;
    }
    return result;
}

} // namespace kx
