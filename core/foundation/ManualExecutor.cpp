/*
 * Runs queued tasks and timers on the calling thread, against a clock that moves only in
 * advance(). A timer is shared between the list and its handle, which holds it weakly: stopping
 * sets a flag, and advance() skips and later drops the flagged timers.
 */
#include "foundation/ManualExecutor.h"

#include <algorithm>

namespace kx {

class ManualExecutor::ManualTimerHandle final : public TimerHandle {
public:
    explicit ManualTimerHandle(std::weak_ptr<Timer> timer) : timer_(std::move(timer)) {}
    ~ManualTimerHandle() override { stop(); }
    void stop() override {
        if (auto timer = timer_.lock()) timer->stopped = true;
    }

private:
    std::weak_ptr<Timer> timer_;
};

void ManualExecutor::runInBackground(Task task) { background_.push_back(std::move(task)); }

void ManualExecutor::postToMain(Task task) { main_.push_back(std::move(task)); }

std::unique_ptr<TimerHandle> ManualExecutor::repeatEvery(std::chrono::milliseconds interval, Task task) {
    auto timer = std::make_shared<Timer>(Timer{interval, now_ + interval, std::move(task)});
    timers_.push_back(timer);
    return std::make_unique<ManualTimerHandle>(timer);
}

bool ManualExecutor::runOneBackground() {
    if (background_.empty()) return false;
    // Taken off the queue before it runs, because the task may itself queue work or run the queue.
    auto task = std::move(background_.front());
    background_.pop_front();
    task();
    return true;
}

bool ManualExecutor::runNewestBackground() {
    if (background_.empty()) return false;
    auto task = std::move(background_.back());
    background_.pop_back();
    task();
    return true;
}

bool ManualExecutor::runOneMain() {
    if (main_.empty()) return false;
    auto task = std::move(main_.front());
    main_.pop_front();
    task();
    return true;
}

void ManualExecutor::runUntilIdle() {
    // A main task runs only when no background task waits; tasks that keep posting others keep
    // this loop going.
    while (runOneBackground() || runOneMain()) {
    }
}

void ManualExecutor::advance(std::chrono::milliseconds by) {
    auto target = now_ + by;
    std::erase_if(timers_, [](const auto& timer) { return timer->stopped; });
    // The search starts afresh after each firing, since a task may add or stop timers. Equal due
    // times go to the timer added first. With an interval of 10, advance(25) from 0 fires at 10
    // and 20 and leaves the clock at 25.
    while (true) {
        std::shared_ptr<Timer> next;
        for (auto& timer : timers_) {
            if (!timer->stopped && timer->due <= target && (!next || timer->due < next->due)) next = timer;
        }
        if (!next) break;
        now_ = next->due;
        // Moved on before the task runs, and by at least 1 ms, so that a zero interval cannot hold
        // the loop at one instant.
        next->due += std::max(next->interval, std::chrono::milliseconds(1));
        next->task();
    }
    now_ = target;
}

} // namespace kx
