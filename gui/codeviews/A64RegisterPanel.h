#pragma once

#include "codeviews/A64RegisterPanelContent.h"

#include <QWidget>

#include <functional>
#include <memory>

namespace kx {

struct A64RegisterPanelInput {
    std::shared_ptr<const A64RegisterSource> source; // the ARM64 analyzer; none without one
    std::optional<std::uint64_t> address;
    std::int64_t loadGeneration = 0;
    bool customNamesEnabled = true;
    int customNameCount = 0;
    bool tracksStack = true;
};

struct A64RegisterPanelBindings {
    std::function<void(bool)> setCustomNamesEnabled;
    std::function<void(bool)> setTracksStack;
};

// The ARM64 register panel: pc, x0 to sp, N Z C V and the stack, with the
// names and stack switches always shown.
class A64RegisterPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int panelWidth = 250;

    explicit A64RegisterPanel(A64RegisterPanelBindings bindings, QWidget* parent = nullptr);

    void setInput(const A64RegisterPanelInput& input);

private:
    A64RegisterPanelBindings bindings_;
    QWidget* body_ = nullptr;
};

} // namespace kx
