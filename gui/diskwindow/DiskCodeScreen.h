#pragma once

#include "foundation/Observable.h"

#include <QWidget>

#include <memory>
#include <vector>

class QBoxLayout;

namespace kx {

class CallGraphPanel;
class DecodedInstruction;
class CodeDisassemblyPane;
class DiskCodeModel;
class DiskSession;
class Executor;
class PDBStatusBarWidget;
class SettingsStore;
class X86RegisterPanel;
class A64RegisterPanel;

// The code screen: the PDB bar over the listing, the register panel of the
// analyzer's instruction set at the right edge and the call graph between
// the listing and that panel or at the bottom. Everything is rebuilt from the session's state; what
// the user does goes back through session operations.
class DiskCodeScreen final : public QWidget {
    Q_OBJECT
public:
    // The session outlives the screen.
    DiskCodeScreen(DiskSession& session, Executor& executor, SettingsStore& settings, QWidget* parent = nullptr);
    ~DiskCodeScreen() override;

    CodeDisassemblyPane* listing() const { return listing_; }
    PDBStatusBarWidget* pdbBar() const { return pdbBar_; }
    QWidget* registerPanel() const;
    CallGraphPanel* callGraphPanel() const { return callGraph_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void showListing();
    void showPDBBar();
    void showRegisters();
    void showCallGraph();
    void requestCallGraph();
    void placeCallGraph();
    void showCodeMenu(const QPoint& position);

    DiskSession& session_;
    DiskCodeModel& code_;
    PDBStatusBarWidget* pdbBar_;
    CodeDisassemblyPane* listing_;
    X86RegisterPanel* x86Registers_;
    A64RegisterPanel* a64Registers_;
    CallGraphPanel* callGraph_;
    QBoxLayout* sideLayout_;
    QBoxLayout* columnLayout_;
    std::vector<Subscription> subscriptions_;
};

} // namespace kx
