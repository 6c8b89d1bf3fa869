#pragma once

#include "foundation/Observable.h"

#include <QScrollArea>

#include <vector>

class QHBoxLayout;

namespace kx {

class DiskSession;

// The path of screens up to the current one, each earlier one a link back.
// Shown in structure mode from the second screen on.
class DiskBreadcrumbBar final : public QScrollArea {
    Q_OBJECT
public:
    explicit DiskBreadcrumbBar(DiskSession& session, QWidget* parent = nullptr);
    ~DiskBreadcrumbBar() override;

    // The texts shown, links and current entry alike, in order.
    QStringList titles() const;
    // Clicks the link of a history entry; false when it is not a link.
    bool clickEntry(int index);

private:
    void rebuild();

    DiskSession& session_;
    QWidget* row_;
    QHBoxLayout* layout_;
    std::vector<Subscription> subscriptions_;
};

} // namespace kx
