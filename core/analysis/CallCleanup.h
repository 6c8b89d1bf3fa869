#pragma once

#include <functional>
#include <optional>

namespace kx {

class X86DecodedInstruction;

// Who removes a call's stack arguments.
struct CallCleanup {
    enum class Kind : unsigned char { calleePops, callerPops, unknown };
    Kind kind = Kind::unknown;
    int byteCount = 0; // only for calleePops

    static CallCleanup calleePops(int bytes) { return {Kind::calleePops, bytes}; }
    static CallCleanup callerPops() { return {Kind::callerPops, 0}; }
    static CallCleanup unknown() { return {Kind::unknown, 0}; }

    friend bool operator==(const CallCleanup&, const CallCleanup&) = default;
};

// The analyzer's answer for one call instruction; an empty function stands
// for no rule at all.
using CallCleanupRule = std::function<std::optional<CallCleanup>(const X86DecodedInstruction&)>;

} // namespace kx
