#include "analysis/StringSearchTask.h"

namespace kx {

StringSearchTask::StringSearchTask(Executor& executor) : executor_(executor) {}

StringSearchTask::~StringSearchTask() { cancel(); }

void StringSearchTask::cancel() {
    if (running_) running_->cancel.cancel();
    running_.reset();
}

void StringSearchTask::start(std::string query, std::uint64_t totalByteCount, std::size_t limit,
                             StringScanner::ChunkReader read, std::shared_ptr<const AnalyzerQueries> analyzer,
                             Done done) {
    cancel();
    auto run = std::make_shared<Run>();
    running_ = run;
    // The result checks its run's flag on the main thread before it touches
    // the task, so it never reaches a task that has moved on or is gone.
    Executor& executor = executor_; // outlives the task; the task may be gone when the search ends
    executor.runInBackground([this, &executor, run, query = std::move(query), totalByteCount, limit, read = std::move(read),
                               analyzer = std::move(analyzer), done = std::move(done)]() mutable {
        auto hits = std::make_shared<std::vector<SearchHit>>(
            StringScanner::search(query, totalByteCount, limit, read, *analyzer, run->cancel));
        executor.postToMain([this, run, hits, done = std::move(done)] {
            if (run->cancel.isCancelled()) return;
            running_.reset();
            done(std::move(*hits));
        });
    });
}

} // namespace kx
