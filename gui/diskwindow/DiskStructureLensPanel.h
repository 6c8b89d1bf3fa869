#pragma once

#include "foundation/Observable.h"

#include <QWidget>

#include <vector>

class QComboBox;

namespace kx {

class DiskSession;

// The structure-mode header: which structure the current screen reads its
// bytes as, and the pickers that read the bytes at the current offset as
// another one. The pickers always show the current screen's lens, never
// the last choice, so a lens that does not parse leaves them as they were.
class DiskStructureLensPanel final : public QWidget {
    Q_OBJECT
public:
    explicit DiskStructureLensPanel(DiskSession& session, QWidget* parent = nullptr);

    QComboBox* lensPicker() const { return lensPicker_; }
    QComboBox* fileSystemPicker() const { return fileSystemPicker_; }
    void refresh();

private:
    DiskSession& session_;
    QComboBox* lensPicker_;
    QComboBox* fileSystemPicker_;
    std::vector<Subscription> subscriptions_;
};

} // namespace kx
