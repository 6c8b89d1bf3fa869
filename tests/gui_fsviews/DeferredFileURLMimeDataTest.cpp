// The data of a drag whose copy is still being written: the file's URL is
// offered at once and handed over when the copy ends; a drop that asks
// earlier waits with the event loop running, and a failed or abandoned copy
// offers no file.
#include "FinderTestSupport.h"

#include "fsviews/DeferredFileURLMimeData.h"
#include "fsviews/FileURLMimeData.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <thread>

namespace kx {
namespace {

TEST(DeferredFileURLMimeData, HandsTheCopyOverOnceItIsWritten) {
    test::app();
    const std::filesystem::path copy = "/tmp/private folder/readme.txt";
    struct Case {
        const char* label;
        // Ends the copy while the drop waits: with a path, none, or not at all.
        std::function<void(DeferredFileURLMimeData::Completion&)> end;
        std::vector<std::filesystem::path> files;
    };
    const std::vector<Case> cases = {
        {"written", [&](auto& done) { done(copy); }, {copy}},
        {"failed", [](auto& done) { done(std::nullopt); }, {}},
        {"abandoned", [](auto& done) { done = nullptr; }, {}},
        // An abandoned completion may go away on the thread that copied.
        {"abandoned on another thread", [](auto& done) { std::thread([gone = std::move(done)] {}).join(); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        DeferredFileURLMimeData data;
        auto done = data.completion();
        EXPECT_FALSE(data.isFinished());
        EXPECT_TRUE(data.hasUrls());  // offered from the start
        bool endedWhileWaiting = false;
        QTimer::singleShot(0, [&] {
            endedWhileWaiting = !data.isFinished();
            c.end(done);
        });
        EXPECT_EQ(localFilesOf(&data), c.files);
        EXPECT_TRUE(endedWhileWaiting);
        EXPECT_TRUE(data.isFinished());
        EXPECT_EQ(data.hasUrls(), !c.files.empty());
    }

    // Only the first hand-over counts; a copy already written is read at once.
    DeferredFileURLMimeData data;
    auto done = data.completion();
    done(copy);
    done(std::nullopt);
    EXPECT_EQ(localFilesOf(&data), std::vector<std::filesystem::path>{copy});
    EXPECT_EQ(data.data(QStringLiteral("x-special/gnome-copied-files")),
              fileURLMimeData({copy})->data(QStringLiteral("x-special/gnome-copied-files")));
}

} // namespace
} // namespace kx
