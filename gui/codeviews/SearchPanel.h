#pragma once

#include "codeviews/SearchModel.h"

#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QTabBar;
class QTreeView;

namespace kx {

class SearchHitModel;

// The content of the search panel: scope, query field, hits and status.
// Closing it (the close button, Escape, or destroying it with its window)
// stops a running string scan.
class SearchPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int minimumWidth = 420;
    static constexpr int minimumHeight = 280;

    SearchPanel(Executor& executor, SearchSource& source, std::function<void()> onClose,
                std::size_t limit = SearchModel::defaultLimit, QWidget* parent = nullptr);
    ~SearchPanel() override;

    SearchModel& model() { return model_; }
    SearchHitModel* hitModel() const { return hitModel_; }
    QLineEdit* queryField() const { return query_; }
    // Brings the field the keyboard focus with its text selected.
    void focusQuery();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    SearchModel model_;
    std::function<void()> onClose_;
    std::vector<Subscription> subscriptions_;
    QTabBar* scope_ = nullptr;
    QLineEdit* query_ = nullptr;
    QTreeView* list_ = nullptr;
    SearchHitModel* hitModel_ = nullptr;
    QProgressBar* spinner_ = nullptr;
    QLabel* status_ = nullptr;
};

} // namespace kx
