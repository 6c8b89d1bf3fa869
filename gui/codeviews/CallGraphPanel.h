#pragma once

#include "codeviews/CallGraphBuild.h"
#include "codeviews/CallGraphTree.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QToolButton;
class QTreeView;
class QVBoxLayout;

namespace kx {

class CallTreeModel;

// What the call-graph panel reads of the session.
struct CallGraphPanelInput {
    AnalyzerPtr analyzer;
    std::shared_ptr<const Bytes> bytes; // the executable's bytes for the build
    std::optional<std::uint64_t> selectedAddress;
    std::optional<std::uint64_t> firstListedAddress;
    // The session's graph of this analyzer; without one the panel builds it.
    std::shared_ptr<const CallGraph> graph;
    // The host's own build, when the host builds the graph: the panel shows
    // it (progress, failure, the graph) and starts no build of its own.
    std::optional<CallGraphBuildState> hostBuild;
};

struct CallGraphPanelHooks {
    std::function<void(std::uint64_t address, const std::string& title)> showCodeAt;
    std::function<void()> toggleDock;
    std::function<void()> close;
    // A graph was built; the session may keep it.
    std::function<void(std::shared_ptr<const CallGraph>)> graphBuilt;
    // The retry of a failed host build.
    std::function<void()> retryHostBuild;
};

// The call-graph panel: callees or callers of the selected function opened
// level by level, and the chain from the entry point. It builds the graph
// when shown without one, shows a failed build with a retry, and stops the
// build when it is closed.
class CallGraphPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int rightWidth = 320;
    static constexpr int bottomHeight = 260;

    CallGraphPanel(Executor& executor, CallGraphPanelHooks hooks, QWidget* parent = nullptr);
    ~CallGraphPanel() override;

    void setInput(CallGraphPanelInput input);
    // Moved to the other side, the panel starts afresh: callees, collapsed.
    void setDockedAtBottom(bool bottom);
    bool showsCallers() const { return showsCallers_; }
    // The width at the right: rightWidth, or what the header's texts need in the font in use.
    int rightDockWidth() const;
    void setShowsCallers(bool callers);

    CallGraphBuild& build() { return build_; }
    CallTreeModel* treeModel() const { return model_; }
    QTreeView* treeView() const { return tree_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void showContent(const CallGraph& graph);
    // The host's build when it has one, else the panel's.
    const CallGraphBuildState& shownBuild() const;

    CallGraphPanelHooks hooks_;
    CallGraphBuild build_;
    Subscription buildState_;
    CallGraphPanelInput input_;
    bool showsCallers_ = false;
    bool dockedAtBottom_ = false;
    bool closed_ = false; // no build starts after the close button until shown again
    std::optional<std::string> treeIdentity_;

    QHBoxLayout* header_ = nullptr;
    QTabBar* direction_ = nullptr;
    QToolButton* dock_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    QLabel* buildingText_ = nullptr;
    QWidget* failedPage_ = nullptr;
    QLabel* message_ = nullptr;
    QWidget* treePage_ = nullptr;
    QLabel* functionName_ = nullptr;
    QLabel* functionNote_ = nullptr;
    QWidget* chain_ = nullptr;
    QLabel* emptyText_ = nullptr;
    QTreeView* tree_ = nullptr;
    CallTreeModel* model_ = nullptr;
};

} // namespace kx
