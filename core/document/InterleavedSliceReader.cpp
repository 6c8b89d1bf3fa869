#include "document/InterleavedSliceReader.h"

#include "disk/SectorSource.h"
#include "foundation/CancelFlag.h"

#include <algorithm>
#include <chrono>
#include <span>
#include <system_error>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kx {

namespace {

// A lane waits this long awake before it sleeps: a turn comes back within a
// read's time (tens of microseconds), and waking a sleeping thread costs
// about as much as the read. It yields now and then, in case the other lane
// waits for the same processor.
constexpr auto kSpinTime = std::chrono::microseconds(200);

void pause() {
#if defined(__x86_64__)
    _mm_pause();
#endif
}

// Waits until ready(value) holds, spinning first, then sleeping.
template <typename Ready>
std::uint64_t awaitValue(const std::atomic<std::uint64_t>& value, Ready ready) {
    const auto until = std::chrono::steady_clock::now() + kSpinTime;
    for (int round = 0;; ++round) {
        const auto now = value.load(std::memory_order_acquire);
        if (ready(now)) return now;
        pause();
        if (round % 64 != 63) continue;
        if (std::chrono::steady_clock::now() > until) break;
        std::this_thread::yield();
    }
    for (;;) {
        const auto now = value.load(std::memory_order_acquire);
        if (ready(now)) return now;
        value.wait(now, std::memory_order_acquire);
    }
}

} // namespace

InterleavedSliceReader::InterleavedSliceReader(SectorSource& source, std::int64_t sliceBytes, std::int64_t margin,
                                               bool twoLanes, const CancelFlag* cancel)
    : source_(source), cancel_(cancel), sliceBytes_(std::max<std::int64_t>(sliceBytes, 1)),
      head_(roundUpToPage(static_cast<std::size_t>(std::max<std::int64_t>(margin, 0)))),
      stride_(roundUpToPage(head_ + static_cast<std::size_t>(sliceBytes_) + head_)),
      twoLanes_(twoLanes && std::thread::hardware_concurrency() != 1) {
    memory_.reserve(stride_ * (twoLanes_ ? kLanes : 1));
}

bool InterleavedSliceReader::awaitTurn(std::uint64_t sequence) {
    return awaitValue(turn_, [sequence](std::uint64_t now) { return now == sequence || now == kStopped; }) ==
           sequence;
}

void InterleavedSliceReader::stopTurns() {
    turn_.store(kStopped, std::memory_order_release);
    turn_.notify_all();
}

InterleavedSliceReader::Step InterleavedSliceReader::step(int lane, std::uint64_t sequence, Work& work) noexcept {
    Step out;
    try {
        if (!awaitTurn(sequence)) return out;
        if (cancel_ && cancel_->isCancelled()) {
            out.outcome = Outcome::cancelled;
            stopTurns();
            return out;
        }
        const auto planned = plan_();
        if (!planned) {
            out.outcome = Outcome::planEnded;
            stopTurns();
            return out;
        }
        out.slice = *planned;
        std::uint8_t* const data = memory_.data() + static_cast<std::size_t>(lane) * stride_ + head_;
        const auto length = std::clamp<std::int64_t>(planned->length, 0, sliceBytes_);
        const std::span<std::uint8_t> into(data, static_cast<std::size_t>(length));
        const auto got = length > 0 && planned->offset >= 0
                             ? source_.readInto(static_cast<std::uint64_t>(planned->offset), into)
                             : 0;
        // No slice is read after one that did not arrive whole.
        if (length != planned->length || planned->offset < 0 || got != static_cast<std::size_t>(length)) {
            out.outcome = Outcome::unreadable;
            stopTurns();
            return out;
        }
        work.arrived(lane, data, out.slice);
        // Unless the run was stopped meanwhile, the next slice's lane may read.
        auto expected = sequence;
        if (turn_.compare_exchange_strong(expected, sequence + 1, std::memory_order_acq_rel)) turn_.notify_all();
        out.answer = work.scan(lane, data, out.slice);
        out.outcome = Outcome::scanned;
    } catch (...) {
        out.outcome = Outcome::threw;
        out.failure = std::current_exception();
        stopTurns();
    }
    return out;
}

void InterleavedSliceReader::secondLane(Work& work) noexcept {
    for (std::uint64_t sequence = 1;; sequence += kLanes) {
        const auto index = sequence / kLanes;
        published_[index % published_.size()] = step(1, sequence, work);
        const bool more = published_[index % published_.size()].outcome == Outcome::scanned;
        publishedCount_.store(index + 1, std::memory_order_release);
        publishedCount_.notify_all();
        if (!more) return;
    }
}

const InterleavedSliceReader::Step& InterleavedSliceReader::awaitSecondLane(std::uint64_t sequence) {
    const auto index = sequence / kLanes;
    awaitValue(publishedCount_, [index](std::uint64_t count) { return count > index; });
    return published_[index % published_.size()];
}

InterleavedSliceReader::End InterleavedSliceReader::run(Plan plan, Work& work, const Take& take) {
    plan_ = std::move(plan);
    turn_.store(0, std::memory_order_relaxed);
    publishedCount_.store(0, std::memory_order_relaxed);
    std::thread second;
    if (twoLanes_) {
        try {
            second = std::thread([this, &work] { secondLane(work); });
        } catch (const std::system_error&) {
            // No thread to be had: the caller's lane takes every slice.
        }
    }
    // Ends the turns and joins the second lane on every way out of run().
    struct Join {
        InterleavedSliceReader& reader;
        std::thread& thread;
        ~Join() {
            if (!thread.joinable()) return;
            reader.stopTurns();
            thread.join();
        }
    } join{*this, second};

    // What a step's outcome means for the run: nothing while it goes on.
    const auto deliver = [&](const Step& s) -> std::optional<End> {
        switch (s.outcome) {
        case Outcome::scanned: return take(s.slice, s.answer) ? std::optional(End::taken) : std::nullopt;
        case Outcome::unreadable: return End::unreadable;
        case Outcome::cancelled: return End::cancelled;
        case Outcome::threw: std::rethrow_exception(s.failure);
        case Outcome::planEnded:
        // A lane finds the turns stopped only after the slice before it
        // ended the run, which is delivered first.
        case Outcome::stopped: return End::planEnded;
        }
        return End::planEnded;
    };
    const std::uint64_t lanes = second.joinable() ? kLanes : 1;
    for (std::uint64_t sequence = 0;; sequence += lanes) {
        const Step own = step(0, sequence, work);
        if (lanes == kLanes && sequence > 0)
            if (const auto end = deliver(awaitSecondLane(sequence - 1))) return *end;
        if (const auto end = deliver(own)) return *end;
    }
}

} // namespace kx
