#pragma once

#include "filewindow/BitmapRenderer.h"
#include "foundation/Executor.h"

#include <functional>
#include <memory>
#include <optional>

namespace kx {

// Renders bitmaps on the executor's background threads, never on the caller's.
// A new request cancels the one before it; only the newest result reaches
// its callback, on the main thread. Main thread only.
class BitmapRenderQueue {
public:
    using Done = std::function<void(std::optional<BitmapImage>)>;

    explicit BitmapRenderQueue(Executor& executor);
    ~BitmapRenderQueue();
    BitmapRenderQueue(const BitmapRenderQueue&) = delete;
    BitmapRenderQueue& operator=(const BitmapRenderQueue&) = delete;

    void request(std::shared_ptr<const ByteSource> bytes, std::int64_t startOffset, const BitmapPicture& picture,
                 std::optional<BitmapRect> rect, Done done);
    // Drops the running request; its callback is not called.
    void cancel();
    bool isRendering() const;

private:
    struct Job;
    Executor& executor_;
    std::shared_ptr<Job> current_;
};

} // namespace kx
