/*
 * Builds editable property rows for fields at fixed positions from a base offset. Each builder
 * adds the base to the field's position, formats the value and attaches the commit function or
 * field maker that fits its width. The numeric builders mostly funnel into decimal(), which leaves
 * the commit function to decide what typed text is accepted. Nothing but total() depends on a boot
 * sector's layout, so other structures can use the rest.
 */
#pragma once

#include "diskpanel/DiskPanelRows.h"
#include "propertygrid/FieldBuilders.h"

#include <cstdint>
#include <functional>
#include <string>

namespace kx {

// The sector count has a 16-bit and a 32-bit field in the boot sector; total() needs both
// positions.
inline constexpr std::uint64_t kBootTotalSectors16Offset = 19;
inline constexpr std::uint64_t kBootTotalSectors32Offset = 32;

// Row builders of one boot sector at base b, shared by the FAT and NTFS sections.
struct BootRecordRows {
    // Held by reference, so the context must outlive this object. The base b is stored beside it
    // and is not updated if the node changes.
    const DiskPanelContext& context;
    std::uint64_t b;

    // A null key means no help and gives an empty text without a lookup.
    std::string help(const char* key) const { return key ? context.text(key) : std::string{}; }

    PropertyNodePtr hex(const char* title, const std::string& value, std::uint64_t at, std::size_t width,
                        const char* helpKey = nullptr, std::string literalHelp = {}) const {
        // A help key wins over literalHelp, which is used only when the key is null.
        return makeHexBytesFieldNode(context.text(title), value, helpKey ? help(helpKey) : literalHelp, width,
                                     context.at(b + at));
    }
    PropertyNodePtr text(const char* title, const std::string& value, std::uint64_t at, std::size_t width,
                         const char* helpKey = nullptr) const {
        return makeASCIITextFieldNode(context.text(title), value, help(helpKey), width, context.at(b + at));
    }
    // The value arrives widened to 64 bits, so the field's real width is known to the commit
    // function alone. The dec8, dec16 and dec32 forms exist to keep the two matched.
    PropertyNodePtr decimal(const char* title, std::uint64_t value, std::uint64_t at, TextCommit commit,
                            const char* helpKey = nullptr) const {
        return fieldRow(context, title, std::to_string(value), helpKey ? helpKey : "", b + at, b + at, std::move(commit));
    }
    PropertyNodePtr dec8(const char* title, std::uint8_t value, std::uint64_t at, const char* helpKey = nullptr) const {
        return decimal(title, value, at, commitDecimalUInt8Field, helpKey);
    }
    PropertyNodePtr dec16(const char* title, std::uint16_t value, std::uint64_t at, const char* helpKey = nullptr) const {
        return decimal(title, value, at, commitDecimalUInt16Field, helpKey);
    }
    PropertyNodePtr dec32(const char* title, std::uint32_t value, std::uint64_t at, const char* helpKey = nullptr) const {
        return decimal(title, value, at, commitDecimalUInt32Field, helpKey);
    }
    PropertyNodePtr hex8(const char* title, std::uint8_t value, std::uint64_t at, const char* helpKey = nullptr) const {
        auto row = makeHexUInt8FieldNode(context.text(title), value, help(helpKey), context.at(b + at));
        // The maker receives only the edit location, so the row's offset is set here as well.
        row->fieldOffset = b + at;
        return row;
    }
    PropertyNodePtr hex16(const char* title, std::uint16_t value, std::uint64_t at) const {
        auto row = makeHexUInt16FieldNode(context.text(title), value, {}, context.at(b + at));
        row->fieldOffset = b + at;
        return row;
    }
    // The key is passed on as it is, so a caller without help gives an empty key, the same that
    // decimal() puts in place of null.
    PropertyNodePtr hex32(const char* title, std::uint32_t value, std::uint64_t at, const char* helpKey) const {
        return fieldRow(context, title, hexNumberText(value), helpKey, b + at, b + at, commitHexUInt32Field);
    }
    PropertyNodePtr bootText(const char* title, const std::string& value, std::uint64_t at, std::size_t width,
                             const std::string& literalHelp) const {
        // An empty value is displayed as a dash, so the true value is passed separately at the
        // end; otherwise the dash could be mistaken for the field's content. The width is captured
        // by value because the commit runs after this call has returned.
        return resolvedFieldRow(
            context, context.text(title), value.empty() ? "\u2013" : value, literalHelp, b + at, b + at,
            [width](std::string_view typed, const FieldCommitContext& commit) {
                return commitZeroPaddedTextField(typed, width, commit);
            },
            value);
    }
    // One row stands for two fields. It is anchored at the 16-bit one, and the commit also gets
    // the absolute offset of the 32-bit one: with a base of 1048576 these are 1048595 and 1048608.
    PropertyNodePtr total(const char* title, std::uint32_t value, const char* helpKey) const {
        const std::uint64_t second = b + kBootTotalSectors32Offset;
        return fieldRow(context, title, std::to_string(value), helpKey, b + kBootTotalSectors16Offset,
                        b + kBootTotalSectors16Offset, [second](std::string_view typed, const FieldCommitContext& commit) {
                            return commitTotalSectorsField(typed, second, commit);
                        });
    }
    // A button row without a field offset; no action leaves the button disabled.
    PropertyNodePtr goTo(const char* title, const std::string& value, PropertyNode::ActionTargetKind kind,
                         std::function<void()> action) const {
        return buttonRow(context.text(title), value, kind, std::move(action));
    }
};

} // namespace kx
