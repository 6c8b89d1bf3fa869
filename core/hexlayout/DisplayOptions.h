#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace kx {

// The hex editor's display choices. Each enumeration lists its cases in menu
// order; rawValue() is the case name, label() the localization key of the
// case's display name. fromRawValue<E>() is case-sensitive.

enum class DisplayMode { hex, bitmap, structure, diff, isoFinder };
enum class ByteGrouping { byte, word, dword, qword };
enum class Endianness { little, big };
enum class TextEncodingMode { ascii, unicode, utf8 };
enum class RowWidthOption { automatic, bytes8, bytes16, bytes32, bytes64 };
enum class PixelFormat { bit1, bit4, bit8, bit16, bit24, bit32, bit64, bit48, bit48_10, bit64_10 };
enum class BitmapPalette { grayscale, spectrum };
enum class ColorChannelOrder { bgr, rgb };

template <typename E>
struct DisplayOptionCase {
    E value;
    std::string_view rawValue;
    std::string_view label;
};

// The case table of one enumeration, in menu order.
template <typename E>
struct DisplayOptionTable;

#define KX_DISPLAY_TABLE(E, N) \
    template <> \
    struct DisplayOptionTable<E> { \
        static const std::array<DisplayOptionCase<E>, N> cases; \
    };

KX_DISPLAY_TABLE(DisplayMode, 5)
KX_DISPLAY_TABLE(ByteGrouping, 4)
KX_DISPLAY_TABLE(Endianness, 2)
KX_DISPLAY_TABLE(TextEncodingMode, 3)
KX_DISPLAY_TABLE(RowWidthOption, 5)
KX_DISPLAY_TABLE(PixelFormat, 10)
KX_DISPLAY_TABLE(BitmapPalette, 2)
KX_DISPLAY_TABLE(ColorChannelOrder, 2)
#undef KX_DISPLAY_TABLE

template <typename E>
constexpr std::size_t allCasesCount() {
    return DisplayOptionTable<E>::cases.size();
}

// Every case of E, in menu order.
template <typename E>
auto allCases() {
    std::array<E, std::tuple_size_v<decltype(DisplayOptionTable<E>::cases)>> result{};
    for (std::size_t i = 0; i < result.size(); ++i) result[i] = DisplayOptionTable<E>::cases[i].value;
    return result;
}

template <typename E>
std::string_view rawValue(E value) {
    for (const auto& c : DisplayOptionTable<E>::cases)
        if (c.value == value) return c.rawValue;
    return {};
}

template <typename E>
std::string_view label(E value) {
    for (const auto& c : DisplayOptionTable<E>::cases)
        if (c.value == value) return c.label;
    return {};
}

template <typename E>
std::optional<E> fromRawValue(std::string_view text) {
    for (const auto& c : DisplayOptionTable<E>::cases)
        if (c.rawValue == text) return c.value;
    return std::nullopt;
}

// Bytes per hex-pane group: 1, 2, 4 or 8.
int bytesPerGroup(ByteGrouping grouping);
// Bytes per text-pane unit: 2 for UTF-16, else 1.
int bytesPerTextUnit(TextEncodingMode encoding);
// Bytes per row, or 0 for the automatic width.
int bytesPerRow(RowWidthOption option);

} // namespace kx
