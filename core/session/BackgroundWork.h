#pragma once

#include "foundation/CancelFlag.h"
#include "foundation/Executor.h"

#include <memory>
#include <utility>

namespace kx {

// The background work of one object of a disk window that lives on the main
// thread (the session or one of its screen models).
//
// run(work, apply): work(stop) runs on the executor's background and reads
// or writes the source there; it polls stop in long loops. Its result goes
// back to the main thread, where apply(owner, result) runs only while the
// owner lives. Whether the result is still wanted is apply's check: it
// compares the request identifier it captured with the owner's latest one
// and drops a stale result. Nothing else of the owner is touched off the
// main thread. Once stop is set (the session goes away) queued work is
// skipped and finished work is not applied.
template <typename Owner>
class BackgroundWork {
public:
    using WeakOwner = std::weak_ptr<Owner*>;

    BackgroundWork(Executor& executor, Owner& owner, std::shared_ptr<CancelFlag> stop)
        : executor_(executor), self_(std::make_shared<Owner*>(&owner)), stop_(std::move(stop)) {}
    BackgroundWork(const BackgroundWork&) = delete;
    BackgroundWork& operator=(const BackgroundWork&) = delete;

    template <typename Work, typename Apply>
    void run(Work work, Apply apply) {
        Executor& executor = executor_;
        executor.runInBackground([&executor, weak = weakOwner(), stop = stop_, work = std::move(work),
                                  apply = std::move(apply)]() mutable {
            if (stop->isCancelled()) return;
            auto result = std::make_shared<decltype(work(*stop))>(work(*stop));
            if (stop->isCancelled()) return;
            executor.postToMain([weak, result, apply = std::move(apply)]() mutable {
                if (auto self = weak.lock()) apply(**self, std::move(*result));
            });
        });
    }

    // For work that posts more than one step (progress, then a result).
    Executor& executor() const { return executor_; }
    WeakOwner weakOwner() const { return self_; }
    const std::shared_ptr<CancelFlag>& stopFlag() const { return stop_; }

private:
    Executor& executor_;
    std::shared_ptr<Owner*> self_;
    std::shared_ptr<CancelFlag> stop_;
};

} // namespace kx
