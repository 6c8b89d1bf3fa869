#pragma once

#include "codeviews/CallChainStatus.h"
#include "codeviews/X86RegisterPanelCache.h"

#include <QWidget>

#include <functional>
#include <memory>

class QVBoxLayout;

namespace kx {

// What the x86 register panel shows: the session's analyzer, the selected
// instruction, the load counter, the execution context and the settings.
struct X86RegisterPanelInput {
    AnalyzerPtr analyzer;
    std::shared_ptr<const X86DecodedInstruction> instruction;
    std::int64_t loadGeneration = 0;
    std::shared_ptr<const ExecutionContext> context;
    CallChainStatus chainStatus;
    bool customNamesEnabled = true;
    int customNameCount = 0;
    bool tracksStack = true;
    bool followsCallChain = false;
    RegisterAssumption registerAssumption = RegisterAssumption::loader;
    bool assumesInitialData = true;
};

// The settings the panel's controls change; the session applies them.
struct X86RegisterPanelBindings {
    std::function<void(bool)> setCustomNamesEnabled;
    std::function<void(bool)> setTracksStack;
    std::function<void(bool)> setFollowsCallChain;
    std::function<void(RegisterAssumption)> setRegisterAssumption;
    std::function<void(bool)> setAssumesInitialData;
};

// The x86 register panel beside the disassembly listing. The rows come from
// a cache, so selecting an instruction shown before replays nothing.
class X86RegisterPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int panelWidth = 250;

    explicit X86RegisterPanel(X86RegisterPanelBindings bindings, QWidget* parent = nullptr);

    void setInput(const X86RegisterPanelInput& input);

private:
    void rebuild(const X86RegisterPanelInput& input, const X86RegisterPanelContent& content);

    X86RegisterPanelBindings bindings_;
    X86RegisterPanelCache cache_;
    QVBoxLayout* layout_ = nullptr;
    QWidget* body_ = nullptr;
};

// The status line of the call-chain build; nothing while idle.
QString callChainStatusText(const CallChainStatus& status);

} // namespace kx
