#pragma once

#include "foundation/MessageFormatter.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kx {

// Something a reader met in hostile bytes and went on past, or stopped at:
// located so that the user can go and look at it. Its text is looked up only
// when shown (LocatedDiagnosticText.h), so two faults whose texts are equal
// stay two records, and the language is the reader's, not the parser's.
struct LocatedDiagnostic {
    enum class Severity : std::uint8_t {
        note,    // unusual but valid
        warning, // read past: what is shown may be incomplete or suspect
        error,   // could not be read: what is shown stops here
    };

    std::string kind;                    // string-table key of its text ("iso_directory_truncated")
    Severity severity = Severity::warning;
    std::string structure;               // string-table key of the structure it lies in; empty when none
    // Which entry, record, line or operand of that structure: its position,
    // counted from 0 in every reader, or the number the format itself gives
    // it (an MFT record, a VCN, a cluster, an MSF stream). The place shows a
    // position counted from 1 ("entry 1" is the first entry) and the format's
    // own number as it is; a structure whose index "entry" would misname
    // names it in its own words (LocatedDiagnosticText.h).
    std::optional<std::int64_t> index;
    std::optional<std::uint64_t> offset; // byte offset in the file or on the source
    std::uint64_t length = 0;            // bytes the damaged structure spans; 0 when unknown
    std::vector<FormatArg> arguments;    // filled into the text's placeholders, as data

    bool operator==(const LocatedDiagnostic& other) const {
        return kind == other.kind && severity == other.severity && structure == other.structure &&
               index == other.index && offset == other.offset && length == other.length &&
               arguments.size() == other.arguments.size() &&
               std::equal(arguments.begin(), arguments.end(), other.arguments.begin(),
                          [](const FormatArg& a, const FormatArg& b) { return a.value() == b.value(); });
    }
};

} // namespace kx
