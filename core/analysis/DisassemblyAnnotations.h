#pragma once

#include "analysis/AnalyzerQueries.h"
#include "foundation/Bytes.h"
#include "isa/DecodedInstruction.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

// The two annotation maps of a disassembly listing: a quoted preview of the
// text an instruction refers to, and the final destination of calls and
// jumps that reach a jump thunk.
inline constexpr int stringPreviewMinimum = 4;
inline constexpr int stringPreviewMaximum = 48;
// 48 UTF-16 units and the unit after them.
inline constexpr std::int64_t stringPreviewReadLimit = 98;
inline constexpr std::int64_t thunkReadLimit = 16;
inline constexpr int thunkChainLimit = 4;

// Bytes of the executable at a file offset; at most count of them, fewer at
// the end or on a failed read.
using ImageBytesReader = std::function<Bytes(std::int64_t offset, std::int64_t count)>;

// Preview text by instruction address.
std::map<std::uint64_t, std::string> disassemblyStringComments(const std::vector<const DecodedInstruction*>& instructions,
                                                    const ImageBytesReader& read, const AnalyzerQueries& analyzer);
// Final destination by thunk address.
std::map<std::uint64_t, std::uint64_t> disassemblyThunkTargets(const std::vector<const DecodedInstruction*>& instructions,
                                                    const ImageBytesReader& read, const AnalyzerQueries& analyzer);

// The data addresses an instruction may refer to, in the order they are tried.
std::vector<std::uint64_t> stringPreviewCandidates(const DecodedInstruction& instruction,
                                                   const AnalyzerQueries& analyzer);
// A quoted preview of 8-bit or UTF-16LE text at the start of the bytes;
// utf16Prefix goes before the quote of UTF-16 text.
std::optional<std::string> stringLiteralPreview(ByteView bytes, int minimum, int maximum,
                                                std::string_view utf16Prefix = {});
// The characters in double quotes with tab, line feed, carriage return and
// quote escaped, and an ellipsis before the closing quote when cut.
std::string quotedPreviewText(std::string_view characters, bool cut);
// Where an unconditional direct jump at the address goes (not to itself).
std::optional<std::uint64_t> thunkJumpTarget(std::uint64_t address, const ImageBytesReader& read,
                                             const AnalyzerQueries& analyzer);

} // namespace kx
