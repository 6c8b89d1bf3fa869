#pragma once

#include "foundation/PageAlignedBuffer.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <thread>

namespace kx {

class CancelFlag;
class SectorSource;

// Reads the slices of a plan in order and has each one worked on while the
// next is read. Two lanes take turns: the caller's thread takes the even
// slices, a private thread the odd ones; each reads its slice into memory of
// its own, passes the turn on and works on the slice while the other lane
// reads the next. A slice is read and worked on by one core, in memory that
// stays in that core's cache, and the reads still come one after the other,
// in the plan's order, one at a time: the source is never read by two
// threads at once, and a disk sees the order it would see from one. The
// memory is one page-aligned block of a slice and two margins a lane.
//
// Threads: the second lane is a std::thread owned by the one run() call; it
// is started there and joined before run() returns, on every way out (result,
// end of plan, failed read, cancellation, exception), so it never outlives the
// call nor touches the source, the plan or the work after it. The plan, the
// reads and Work::arrived() run only with the turn held, so they are never
// run by both lanes at once and each sees what the one before it did;
// Work::scan() runs beside the other lane's read and touches only its own
// lane's state. Results reach the caller's take() on the caller's thread, in
// slice order. When no thread can be started, or when one lane is asked for,
// the caller reads and works on every slice itself, with the same results.
class InterleavedSliceReader {
public:
    struct Slice {
        std::int64_t offset = 0;
        std::int64_t length = 0;
        // The last slice of a chunk: the caller's unit of success.
        bool closesChunk = false;
    };
    // The next slice to read, nothing after the last one.
    using Plan = std::function<std::optional<Slice>()>;

    class Work {
    public:
        // With the turn held, right after the slice arrived whole at data
        // (`margin` bytes of the lane's memory lie free before data and after
        // data + slice.length): the one place to hand bytes from one slice to
        // the next.
        virtual void arrived(int lane, std::uint8_t* data, const Slice& slice) = 0;
        // Without the turn, beside the other lane's read: the lane's work on
        // its slice, whose answer take() receives.
        virtual std::int64_t scan(int lane, std::uint8_t* data, const Slice& slice) = 0;

    protected:
        ~Work() = default;
    };
    // Answers true to end the run at this slice.
    using Take = std::function<bool(const Slice&, std::int64_t answer)>;

    enum class End { taken, planEnded, unreadable, cancelled };

    static constexpr int kLanes = 2;

    // sliceBytes at the most per slice; twoLanes false keeps all on the
    // caller's thread. Throws std::bad_alloc when the memory cannot be had.
    InterleavedSliceReader(SectorSource& source, std::int64_t sliceBytes, std::int64_t margin, bool twoLanes,
                           const CancelFlag* cancel);
    InterleavedSliceReader(const InterleavedSliceReader&) = delete;
    InterleavedSliceReader& operator=(const InterleavedSliceReader&) = delete;

    // Runs the plan once. A slice that does not arrive whole (fewer bytes,
    // a length beyond sliceBytes) or a cancellation seen before a read ends
    // the run there, after take() has had every slice before it; so does
    // what the plan, the source or the work throws, which is rethrown.
    End run(Plan plan, Work& work, const Take& take);

private:
    enum class Outcome { scanned, unreadable, cancelled, planEnded, stopped, threw };
    struct Step {
        Outcome outcome = Outcome::stopped;
        Slice slice;
        std::int64_t answer = -1;
        std::exception_ptr failure;
    };

    Step step(int lane, std::uint64_t sequence, Work& work) noexcept;
    void secondLane(Work& work) noexcept;
    bool awaitTurn(std::uint64_t sequence);
    void stopTurns();
    const Step& awaitSecondLane(std::uint64_t sequence);

    SectorSource& source_;
    const CancelFlag* cancel_;
    std::int64_t sliceBytes_;
    std::size_t head_;
    std::size_t stride_;
    bool twoLanes_;
    PageAlignedBuffer memory_;
    Plan plan_;

    // The sequence number of the slice whose lane may read next, or
    // kStopped once the run is over.
    static constexpr std::uint64_t kStopped = ~std::uint64_t{0};
    std::atomic<std::uint64_t> turn_{0};
    // The second lane's results: each published before its count grows. At
    // most two wait for the caller at any time.
    std::array<Step, 4> published_;
    std::atomic<std::uint64_t> publishedCount_{0};
};

} // namespace kx
