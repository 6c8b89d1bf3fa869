#pragma once

#include "foundation/Executor.h"

#include <chrono>
#include <deque>
#include <memory>
#include <vector>

namespace kx {

// An executor for tests: nothing runs until the test asks. Background and
// main-thread work wait in two queues; timers fire when the test advances time.
class ManualExecutor final : public Executor {
public:
    void runInBackground(Task task) override;
    void postToMain(Task task) override;
    std::unique_ptr<TimerHandle> repeatEvery(std::chrono::milliseconds interval, Task task) override;

    // Each answers whether it ran something.
    bool runOneBackground();
    bool runOneMain();
    // Runs the background task queued last: later work overtakes earlier.
    bool runNewestBackground();
    // Runs both queues until both are empty (work may post more work).
    void runUntilIdle();
    // Moves the clock forward and fires every timer that comes due.
    void advance(std::chrono::milliseconds by);

    std::size_t pendingBackground() const { return background_.size(); }
    std::size_t pendingMain() const { return main_.size(); }

private:
    struct Timer {
        std::chrono::milliseconds interval;
        std::chrono::milliseconds due;
        Task task;
        bool stopped = false;
    };
    class ManualTimerHandle;

    std::deque<Task> background_;
    std::deque<Task> main_;
    std::vector<std::shared_ptr<Timer>> timers_;
    std::chrono::milliseconds now_{0};
};

} // namespace kx
