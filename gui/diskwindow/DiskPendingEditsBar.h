#pragma once

#include "foundation/Observable.h"

#include <QWidget>

#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;

namespace kx {

class DiskSession;

// The bar of the staged edits: their count, Discard, and Apply after a
// confirmation that lists every edit. Hidden while nothing is staged; both
// buttons are disabled while the edits are being written.
class DiskPendingEditsBar final : public QWidget {
    Q_OBJECT
public:
    explicit DiskPendingEditsBar(DiskSession& session, QWidget* parent = nullptr);
    ~DiskPendingEditsBar() override;

    // "<description>: 0x1FE = 55AA" lines, in staging order.
    static QString confirmationText(DiskSession& session);

    QLabel* symbol() const { return symbol_; }
    QPushButton* discardButton() const { return discard_; }
    QPushButton* applyButton() const { return apply_; }

private:
    void refresh();
    void confirmAndApply();

    DiskSession& session_;
    QLabel* symbol_;
    QLabel* count_;
    QProgressBar* busy_;
    QPushButton* discard_;
    QPushButton* apply_;
    std::vector<Subscription> subscriptions_;
};

} // namespace kx
