#include "filesystems/EntryID.h"

#include "foundation/ByteReaders.h"

#include <random>

namespace kx {

namespace {

// A listing makes an identity for each of its entries, and 128 fresh random
// bits apiece cost more than reading the entry. Each thread draws 128
// random bits once and counts up from them: the identities of one thread
// differ in their low 62 bits until 2^62 have been made, and those of two
// threads or processes by their random high bits.
struct IdentitySeries {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    std::uint64_t made = 0;

    IdentitySeries() {
        std::random_device device;
        for (std::uint64_t* word : {&high, &low})
            for (int i = 0; i < 2; ++i) *word = *word << 32 | device();
    }
};

} // namespace

EntryID::Run EntryID::makeRun(std::uint64_t count) {
    thread_local IdentitySeries series;
    IdentitySeries& own = series;
    const Run run(own.high, own.low + own.made);
    own.made += count;
    return run;
}

EntryID EntryID::make() { return makeRun(1).at(0); }


std::string EntryID::text() const { return readUUIDString(ByteView(bytes.data(), bytes.size()), 0); }

} // namespace kx
