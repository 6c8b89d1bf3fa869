/*
 * Measures the room for a patch at one instruction and fills a shorter encoding up to it, so that
 * the code behind keeps its place.
 */
#include "codeviews/CodePatchPlan.h"

#include <algorithm>
#include <climits>

namespace kx {

int patchCapacity(const std::vector<std::shared_ptr<const DecodedInstruction>>& instructions, std::size_t index,
                  const ExecutableAnalyzer* analyzer) {
    if (index >= instructions.size()) return 0;
    std::size_t capacity = instructions[index]->bytes().size();
    std::uint64_t end = instructions[index]->address() + capacity;
    for (std::size_t i = index + 1; i < instructions.size(); ++i) {
        const DecodedInstruction& next = *instructions[i];
        // Two bytes followed by nops of 1 and 3 give 6. A labelled nop ends the room because other
        // code may refer to it.
        if (next.address() != end || next.mnemonic() != "nop" || (analyzer && analyzer->label(next.address()))) break;
        capacity += next.bytes().size();
        end += next.bytes().size();
    }
    return static_cast<int>(std::min<std::size_t>(capacity, INT_MAX));
}

std::optional<Bytes> patchFill(const Bytes& assembled, int capacity, const CodeAssembler& assembler) {
    // Checked first so that the filler length below cannot be negative.
    if (assembled.empty() || std::ssize(assembled) > capacity) return std::nullopt;
    Bytes bytes = assembled;
    const Bytes fill = assembler.nopFill(capacity - static_cast<int>(assembled.size()));
    bytes.insert(bytes.end(), fill.begin(), fill.end());
    return bytes;
}

} // namespace kx
