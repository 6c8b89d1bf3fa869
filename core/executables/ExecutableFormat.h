#pragma once

#include "executables/ExecutableInspection.h"
#include "foundation/Bytes.h"

#include <optional>
#include <vector>

namespace kx {

// One executable reader: a quick magic test on the first bytes, a
// structural test that decides whether it takes a buffer, and the reading.
struct ExecutableFormat {
    bool (*matchesMagic)(ByteView data) = nullptr;
    bool (*validate)(ByteView data) = nullptr;
    ExecutableInspection (*inspect)(ByteView data) = nullptr;
};

// The registered readers in the order they are asked.
const std::vector<ExecutableFormat>& executableFormats();

// The inspection of the first reader that validates the data; nothing when
// none does.
std::optional<ExecutableInspection> inspectExecutable(ByteView data);

} // namespace kx
