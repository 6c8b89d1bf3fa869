#pragma once

#include "foundation/Observable.h"

#include <QWidget>

#include <vector>

namespace kx {

class DiskSession;
class HexContentView;

// The hex screen: the existing hex view over the session's hex window. The
// session loads the window in the background; this view shows each window
// it installs and asks for the bytes before it when scrolled to the top.
class DiskHexScreen final : public QWidget {
    Q_OBJECT
public:
    // The session outlives the screen.
    explicit DiskHexScreen(DiskSession& session, QWidget* parent = nullptr);
    ~DiskHexScreen() override;

    HexContentView* hexView() const { return hex_; }

private:
    void showWindow();

    DiskSession& session_;
    HexContentView* hex_;
    std::vector<Subscription> subscriptions_;
};

} // namespace kx
