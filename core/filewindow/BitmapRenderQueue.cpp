/*
 * Passes a render to the background and its result back to the main thread. Both lambdas share a
 * Job with the queue, so its cancel flag stays valid after the queue has dropped it.
 */
#include "filewindow/BitmapRenderQueue.h"

namespace kx {

struct BitmapRenderQueue::Job {
    CancelFlag cancel;
};

BitmapRenderQueue::BitmapRenderQueue(Executor& executor) : executor_(executor) {}

// Raising the flag here keeps a result already posted from using the destroyed queue.
BitmapRenderQueue::~BitmapRenderQueue() { cancel(); }

void BitmapRenderQueue::request(std::shared_ptr<const ByteSource> bytes, std::int64_t startOffset,
                                const BitmapPicture& picture, std::optional<BitmapRect> rect, Done done) {
    cancel();
    auto job = std::make_shared<Job>();
    current_ = job;
    // The background part touches only the job and the executor, which outlives
    // the queue; the main-thread part runs only while the job is current.
    Executor& executor = executor_;
    executor_.runInBackground([this, &executor, job, bytes = std::move(bytes), startOffset, picture, rect,
                               done = std::move(done)] {
        auto image = job->cancel.isCancelled() ? std::nullopt
                                               : renderBitmapImage(*bytes, startOffset, picture, rect, &job->cancel);
        if (job->cancel.isCancelled()) return;
        executor.postToMain([this, job, image = std::move(image), done]() mutable {
            // A cancel can arrive between posting and running, so this check must precede any use
            // of this.
            if (job->cancel.isCancelled()) return;
            // Reset before the callback, so that done may start a new request.
            if (current_ == job) current_.reset();
            done(std::move(image));
        });
    });
}

void BitmapRenderQueue::cancel() {
    if (current_) current_->cancel.cancel();
    current_.reset();
}

bool BitmapRenderQueue::isRendering() const { return current_ != nullptr; }

} // namespace kx
