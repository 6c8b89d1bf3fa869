/*
 * Declares the factory functions that turn a title and a current value into a property node for
 * the grid. The field factories also take a FieldLocation, which bundles what an edit needs: the
 * position to write to, the editable flag and the stage-edit closure. makeGoToNode takes an action
 * and a target kind instead, and so works without a field location.
 */
#pragma once

#include "propertygrid/FieldCommits.h"
#include "propertygrid/PropertyNode.h"

#include <cstdint>
#include <functional>
#include <string>

namespace kx {

// Where a field lives and how its edits reach the screen. The field offset is
// baseOffset + relativeOffset.
struct FieldLocation {
    uint64_t baseOffset = 0;
    uint64_t relativeOffset = 0;
    bool editable = false;
    // May stay empty: FieldCommitContext::stage, which holds a closure of the same type, skips the
    // call when there is none.
    StageEdit onStageEdit;

    // A base of 512 and a relative offset of 11 give 523. The sum is unsigned 64-bit arithmetic
    // and wraps past the maximum.
    uint64_t fieldOffset() const { return baseOffset + relativeOffset; }
};

PropertyNodePtr makeHexBytesFieldNode(const std::string& title, const std::string& value, const std::string& help,
                                      std::size_t byteCount, const FieldLocation& location);
PropertyNodePtr makeASCIITextFieldNode(const std::string& title, const std::string& value, const std::string& help,
                                       std::size_t fieldLength, const FieldLocation& location);
// There is no length parameter because commitUppercaseTextField stages a fixed 11 bytes.
PropertyNodePtr makeUppercaseTextFieldNode(const std::string& title, const std::string& value,
                                           const std::string& help, const FieldLocation& location);
// value: the field's 17 characters (16 digits and the GMT offset byte).
PropertyNodePtr makeISODateTimeFieldNode(const std::string& title, const std::string& value,
                                         const FieldLocation& location);
PropertyNodePtr makeDecimalUInt32FieldNode(const std::string& title, uint32_t value, const std::string& help,
                                           const FieldLocation& location);
PropertyNodePtr makeDecimalUInt16FieldNode(const std::string& title, uint16_t value, const std::string& help,
                                           const FieldLocation& location);
// With an empty describer, refreshHexUInt16Suffix answers the node's existing suffix.
PropertyNodePtr makeHexUInt16FieldNode(const std::string& title, uint16_t value, const std::string& help,
                                       const FieldLocation& location, ValueDescriber describer = {});
PropertyNodePtr makeHexUInt8FieldNode(const std::string& title, uint8_t value, const std::string& help,
                                      const FieldLocation& location, ValueDescriber describer = {});
PropertyNodePtr makeGoToNode(const std::string& title, const std::string& value, std::function<void()> action,
                             PropertyNode::ActionTargetKind targetKind,
                             std::function<bool(const std::string&)> onCommitText = {});

} // namespace kx
