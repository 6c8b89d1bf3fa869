#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace kx {

// Stops a repeating timer when destroyed (or when stop() is called).
class TimerHandle {
public:
    virtual ~TimerHandle() = default;
    virtual void stop() = 0;
};

// Where work runs: background work, posts to the main thread, repeating
// timers. The GUI provides a Qt implementation; tests use ManualExecutor.
class Executor {
public:
    using Task = std::function<void()>;

    virtual ~Executor() = default;
    virtual void runInBackground(Task task) = 0;
    virtual void postToMain(Task task) = 0;
    [[nodiscard]] virtual std::unique_ptr<TimerHandle> repeatEvery(std::chrono::milliseconds interval, Task task) = 0;

    // Runs work in the background and hands its result to the main thread.
    template <typename Work, typename Done>
    void runThenPost(Work work, Done done) {
        runInBackground([this, work = std::move(work), done = std::move(done)]() mutable {
            auto result = std::make_shared<decltype(work())>(work());
            postToMain([done = std::move(done), result]() mutable { done(std::move(*result)); });
        });
    }
};

} // namespace kx
