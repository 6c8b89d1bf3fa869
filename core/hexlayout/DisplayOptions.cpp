/*
 * Holds the tables that tie each display choice to its raw name and label key, and turns three of
 * the choices into byte counts. The header's lookup templates scan these arrays from the front,
 * and allCases() copies their values, so an entry's position decides its place in the menu. A
 * value missing from its table yields empty text. The byte counts feed the row geometry in
 * HexLayout::make.
 */
#include "hexlayout/DisplayOptions.h"

namespace kx {

// The isoFinder key doesn't follow the display_mode_ pattern, so label keys can't be built from
// the raw names.
const std::array<DisplayOptionCase<DisplayMode>, 5> DisplayOptionTable<DisplayMode>::cases{{
    {DisplayMode::hex, "hex", "display_mode_hex"},
    {DisplayMode::bitmap, "bitmap", "display_mode_bitmap"},
    {DisplayMode::structure, "structure", "display_mode_structure"},
    {DisplayMode::diff, "diff", "display_mode_diff"},
    {DisplayMode::isoFinder, "isoFinder", "iso_finder_view_button"},
}};

// fromRawValue() compares this text exactly, so renaming an entry makes text with the old name
// come back as nullopt.
const std::array<DisplayOptionCase<ByteGrouping>, 4> DisplayOptionTable<ByteGrouping>::cases{{
    {ByteGrouping::byte, "byte", "byte_grouping_byte"},
    {ByteGrouping::word, "word", "byte_grouping_word"},
    {ByteGrouping::dword, "dword", "byte_grouping_dword"},
    {ByteGrouping::qword, "qword", "byte_grouping_qword"},
}};

const std::array<DisplayOptionCase<Endianness>, 2> DisplayOptionTable<Endianness>::cases{{
    {Endianness::little, "little", "endianness_little"},
    {Endianness::big, "big", "endianness_big"},
}};

const std::array<DisplayOptionCase<TextEncodingMode>, 3> DisplayOptionTable<TextEncodingMode>::cases{{
    {TextEncodingMode::ascii, "ascii", "text_encoding_ascii"},
    {TextEncodingMode::unicode, "unicode", "text_encoding_unicode"},
    {TextEncodingMode::utf8, "utf8", "text_encoding_utf8"},
}};

// "auto" is a keyword in C++, so the automatic case is spelled out; its raw
// text stays "auto".
const std::array<DisplayOptionCase<RowWidthOption>, 5> DisplayOptionTable<RowWidthOption>::cases{{
    {RowWidthOption::automatic, "auto", "row_width_auto"},
    {RowWidthOption::bytes8, "bytes8", "row_width_8"},
    {RowWidthOption::bytes16, "bytes16", "row_width_16"},
    {RowWidthOption::bytes32, "bytes32", "row_width_32"},
    {RowWidthOption::bytes64, "bytes64", "row_width_64"},
}};

// The 48-bit formats follow the 64-bit one, as in the enumeration, so the order isn't by depth.
// The header fixes the array's size: an extra entry fails to compile, but a missing one leaves a
// zeroed entry with empty names.
const std::array<DisplayOptionCase<PixelFormat>, 10> DisplayOptionTable<PixelFormat>::cases{{
    {PixelFormat::bit1, "bit1", "pixel_format_1bit"},
    {PixelFormat::bit4, "bit4", "pixel_format_4bit"},
    {PixelFormat::bit8, "bit8", "pixel_format_8bit"},
    {PixelFormat::bit16, "bit16", "pixel_format_16bit"},
    {PixelFormat::bit24, "bit24", "pixel_format_24bit"},
    {PixelFormat::bit32, "bit32", "pixel_format_32bit"},
    {PixelFormat::bit64, "bit64", "pixel_format_64bit"},
    {PixelFormat::bit48, "bit48", "pixel_format_48bit"},
    {PixelFormat::bit48_10, "bit48_10", "pixel_format_48bit_10bpc"},
    {PixelFormat::bit64_10, "bit64_10", "pixel_format_64bit_10bpc"},
}};

const std::array<DisplayOptionCase<BitmapPalette>, 2> DisplayOptionTable<BitmapPalette>::cases{{
    {BitmapPalette::grayscale, "grayscale", "bitmap_palette_grayscale"},
    {BitmapPalette::spectrum, "spectrum", "bitmap_palette_spectrum"},
}};

const std::array<DisplayOptionCase<ColorChannelOrder>, 2> DisplayOptionTable<ColorChannelOrder>::cases{{
    {ColorChannelOrder::bgr, "bgr", "color_order_bgr"},
    {ColorChannelOrder::rgb, "rgb", "color_order_rgb"},
}};

int bytesPerGroup(ByteGrouping grouping) {
    switch (grouping) {
    case ByteGrouping::byte: return 1;
    case ByteGrouping::word: return 2;
    case ByteGrouping::dword: return 4;
    case ByteGrouping::qword: return 8;
    }
    // Reached only by a value outside the enumeration; 1 keeps the result usable as a divisor in
    // HexLayout::make.
    return 1;
}

int bytesPerTextUnit(TextEncodingMode encoding) {
    // A UTF-8 character of several bytes spans several units, since utf8 counts single bytes just
    // as ascii does.
    return encoding == TextEncodingMode::unicode ? 2 : 1;
}

int bytesPerRow(RowWidthOption option) {
    switch (option) {
    // HexLayout::make takes 0 as the request to fit the row to the view's width.
    case RowWidthOption::automatic: return 0;
    case RowWidthOption::bytes8: return 8;
    case RowWidthOption::bytes16: return 16;
    case RowWidthOption::bytes32: return 32;
    case RowWidthOption::bytes64: return 64;
    }
    return 0;
}

} // namespace kx
