#pragma once

#include "analysis/AnalyzerQueries.h"
#include "analysis/SearchHit.h"
#include "analysis/StringScanner.h"
#include "foundation/CancelFlag.h"
#include "foundation/Executor.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kx {

// Runs the string search in the background, one search at a time: a new
// search or cancel() stops the running one, and its result is dropped.
// Destroying the task (closing the search) stops it as well.
class StringSearchTask {
public:
    using Done = std::function<void(std::vector<SearchHit>)>;

    explicit StringSearchTask(Executor& executor);
    ~StringSearchTask();
    StringSearchTask(const StringSearchTask&) = delete;
    StringSearchTask& operator=(const StringSearchTask&) = delete;

    // done runs on the main thread with the hits, unless the search was
    // cancelled or replaced first. The reader and analyzer are used on the
    // background thread until then.
    void start(std::string query, std::uint64_t totalByteCount, std::size_t limit, StringScanner::ChunkReader read,
               std::shared_ptr<const AnalyzerQueries> analyzer, Done done);
    void cancel();
    bool isRunning() const { return running_ != nullptr; }

private:
    struct Run {
        CancelFlag cancel;
    };

    Executor& executor_;
    std::shared_ptr<Run> running_;
};

} // namespace kx
