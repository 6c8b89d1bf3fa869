#pragma once

#include "session/DiskSession.h"

#include <memory>
#include <utility>

namespace kx {

template <typename Work, typename Apply>
void DiskSession::runInBackground(Work work, Apply apply) {
    Executor& executor = env_.executor;
    executor.runInBackground([&executor, weak = WeakSelf(self_), stop = stopWork_, work = std::move(work),
                              apply = std::move(apply)]() mutable {
        if (stop->isCancelled()) return;
        auto result = std::make_shared<decltype(work(*stop))>(work(*stop));
        if (stop->isCancelled()) return;
        executor.postToMain([weak, result, apply = std::move(apply)]() mutable {
            if (auto self = weak.lock()) apply(**self, std::move(*result));
        });
    });
}

} // namespace kx
