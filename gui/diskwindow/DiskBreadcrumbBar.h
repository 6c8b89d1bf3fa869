#pragma once

#include "foundation/Observable.h"

#include <QScrollArea>

#include <optional>
#include <string>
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

    // What the row shows now; an unchanged row is not built again.
    struct Drawn {
        bool shown = false;
        std::vector<std::string> titles;
        bool operator==(const Drawn&) const = default;
    };

    DiskSession& session_;
    std::optional<Drawn> drawn_;
    QWidget* row_;
    QHBoxLayout* layout_;
    std::vector<Subscription> subscriptions_;
};

} // namespace kx
