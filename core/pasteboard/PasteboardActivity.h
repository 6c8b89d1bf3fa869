#pragma once

#include "foundation/Observable.h"

#include <cstdint>

namespace kx {

// Raised by every copy (and by the file window when a window becomes key),
// so that views showing whether Paste is possible ask again. Main thread only.
class PasteboardActivity {
public:
    static PasteboardActivity& shared();

    Observable<std::int64_t> generation{0};
    void bump() { generation.set(generation.get() + 1); }
};

} // namespace kx
