#pragma once

#include "filewindow/BitmapGeometry.h"
#include "foundation/Bytes.h"
#include "foundation/Observable.h"

#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QTimer;

namespace kx {

class DiskSession;
class Executor;

// The bitmap screen: the bytes from the session's current offset as a
// picture. It reads its own window of at most 64 MiB in the background and
// reads again when the offset or the hex window changes; for disks larger
// than the window a burst of changes reads once, after a pause.
class DiskBitmapScreen final : public QWidget {
    Q_OBJECT
public:
    static constexpr std::uint64_t windowCap = 0x4000000;
    static constexpr int refreshDelayMs = 400;

    // The session and the executor outlive the screen.
    DiskBitmapScreen(DiskSession& session, Executor& executor, QWidget* parent = nullptr);
    ~DiskBitmapScreen() override;

    const Bytes& windowData() const { return data_; }
    std::uint64_t windowStart() const { return start_; }
    bool isCapped() const { return capped_; }
    // Number of reads started, for the tests of the debounce.
    int readCount() const { return readCount_; }
    bool isRefreshWaiting() const;
    BitmapSize dimensions() const;
    QLabel* picture() const { return picture_; }
    QLabel* notice() const { return notice_; }

    void refresh();
    void load();

private:
    void render();

    DiskSession& session_;
    Executor& executor_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    Bytes data_;
    std::uint64_t start_ = 0;
    bool capped_ = false;
    std::int64_t loadedGeneration_ = -1;
    std::optional<std::uint64_t> clampedTo_;
    std::uint64_t token_ = 0;
    int readCount_ = 0;
    bool defaultedFormat_ = false;
    QTimer* delay_;
    QLabel* notice_;
    QLabel* picture_;
    std::vector<Subscription> subscriptions_;
};

} // namespace kx
