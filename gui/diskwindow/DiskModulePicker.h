#pragma once

#include "foundation/Observable.h"

#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QComboBox;

namespace kx {

class DiskSession;
class ExecutableAnalyzer;

// The structure-mode header of a code screen whose executable has debug
// information: the module (object file) that holds the selected
// instruction, and a jump to the first code of another module. Every
// selection is read from the session; the header keeps none.
class DiskModulePicker final : public QWidget {
    Q_OBJECT
public:
    explicit DiskModulePicker(DiskSession& session, QWidget* parent = nullptr);

    // Whether the header shows this picker rather than the structure lens.
    static bool applies(const DiskSession& session);

    QComboBox* modulePicker() const { return modules_; }
    QComboBox* libraryPicker() const { return library_; }
    void refresh();

private:
    DiskSession& session_;
    QComboBox* modules_;
    QComboBox* library_;
    // What the rows were made for.
    std::weak_ptr<const ExecutableAnalyzer> listedFor_;
    std::optional<std::int64_t> listedCurrent_;
    std::vector<Subscription> subscriptions_;
};

} // namespace kx
