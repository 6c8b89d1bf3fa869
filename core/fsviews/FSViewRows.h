#pragma once

#include "propertygrid/FieldCommits.h"
#include "propertygrid/PropertyNode.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace kx {

using FieldCommit = bool (*)(std::string_view, const FieldCommitContext&);

// A row of a stored field at offset that, when editable, takes typed text
// through commit and stages what it gives.
PropertyNodePtr fsFieldRow(const std::string& title, const std::string& value, const std::string& help,
                           std::uint64_t offset, bool editable, const StageEdit& stage, FieldCommit commit);

// The node with its field offset set, for chaining while building.
PropertyNodePtr fsPlaced(PropertyNodePtr node, std::uint64_t offset);

// The localized names of the masks that meet flags, joined with ", ", or the
// none text.
std::string fsFlagsText(std::uint64_t flags, std::initializer_list<std::pair<std::uint64_t, const char*>> names,
                        const char* noneKey);

} // namespace kx
