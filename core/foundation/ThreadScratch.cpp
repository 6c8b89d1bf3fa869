/*
 * Takes the thread's kept block when it is large enough, else allocates one, and offers it back on
 * destruction.
 */
#include "foundation/ThreadScratch.h"

#include "foundation/LargeArray.h"

#include <algorithm>

namespace kx {

ThreadScratch::ThreadScratch(std::size_t bytes) {
    Block& kept = keptBlock();
    if (kept.data && kept.bytes >= bytes) {
        swap(block_, kept);
    } else {
        // A request for 1.5 MiB becomes 4 MiB; 0 becomes 1 byte.
        block_.bytes = bytes >= kHugeFrom ? std::max(bytes, kHugeBlock) : std::max<std::size_t>(bytes, 1);
        block_.data = static_cast<char*>(allocateLargeArray(block_.bytes, kBlockAlignment));
    }
}

ThreadScratch::~ThreadScratch() {
    Block& kept = keptBlock();
    // The block swapped out ends up in block_ and is freed with it.
    if (block_.bytes <= kKeptBytes && block_.bytes >= kept.bytes) swap(block_, kept);
}

ThreadScratch::Block::~Block() {
    if (data) freeLargeArray(data, bytes, kBlockAlignment);
}

ThreadScratch::Block& ThreadScratch::keptBlock() {
    thread_local Block kept;
    return kept;
}

} // namespace kx
