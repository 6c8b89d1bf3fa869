#pragma once

#include "filewindow/BitmapGeometry.h"
#include "filewindow/BitmapLayout.h"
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

class BitmapGuideLineButtons;
class BitmapView;
class DiskSession;
class Executor;

// The bitmap screen: the bytes from the session's current offset as a
// picture. It reads its own window of at most 64 MiB in the background and
// reads again when the offset or the hex window changes; for disks larger
// than the window a burst of changes reads once, after a pause. Beside the
// picture sit the buttons that move the offset to the guide lines.
class DiskBitmapScreen final : public QWidget {
    Q_OBJECT
public:
    static constexpr std::uint64_t windowCap = 0x4000000;
    static constexpr int refreshDelayMs = 400;

    // The session and the executor outlive the screen.
    DiskBitmapScreen(DiskSession& session, Executor& executor, QWidget* parent = nullptr);
    ~DiskBitmapScreen() override;

    const Bytes& windowData() const { return *data_; }
    std::uint64_t windowStart() const { return start_; }
    bool isCapped() const { return capped_; }
    // Number of reads started, for the tests of the debounce.
    int readCount() const { return readCount_; }
    bool isRefreshWaiting() const;
    BitmapSize dimensions() { return layout_.dimensions(); }
    // The picture size over the loaded window and its setters.
    BitmapLayout& layout() { return layout_; }
    BitmapView* bitmapView() const { return view_; }
    BitmapGuideLineButtons* guideLineButtons() const { return guideButtons_; }
    QLabel* notice() const { return notice_; }
    // Raised when a read installs new bytes.
    Observable<std::uint64_t>& windowRevision() { return revision_; }

    void refresh();
    void load();
    void applyGuideLines();
    void resetGuideLines();

private:

    DiskSession& session_;
    Executor& executor_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::shared_ptr<const Bytes> data_ = std::make_shared<const Bytes>();
    Observable<std::uint64_t> revision_{0};
    BitmapLayout layout_;
    std::uint64_t start_ = 0;
    bool capped_ = false;
    std::int64_t loadedGeneration_ = -1;
    std::optional<std::uint64_t> clampedTo_;
    std::uint64_t token_ = 0;
    int readCount_ = 0;
    QTimer* delay_;
    QLabel* notice_;
    BitmapView* view_;
    BitmapGuideLineButtons* guideButtons_;
    std::vector<Subscription> subscriptions_;
};

} // namespace kx
