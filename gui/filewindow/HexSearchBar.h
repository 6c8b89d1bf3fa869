#pragma once

#include "document/HexSearchState.h"
#include "foundation/Observable.h"

#include <QWidget>

#include <functional>
#include <vector>

class QLabel;
class QLineEdit;
class QProgressBar;
class QToolButton;

namespace kx {

// The one-line find bar over a window's HexSearchState: the query, search and
// direction buttons, a spinner and cancel button while a search runs, the
// result message and a close button. It searches through the callback.
class HexSearchBar final : public QWidget {
    Q_OBJECT
public:
    using Search = std::function<void(HexSearchDirection)>;

    HexSearchBar(HexSearchState& state, Search search, QWidget* parent = nullptr);

    // The message beside the controls; empty when there is none.
    QString statusMessage() const;
    static const char* placeholderKey(HexSearchMode mode);

    QLineEdit* queryField() const { return query_; }
    QToolButton* searchButton() const { return searchButton_; }
    QToolButton* directionButton() const { return direction_; }
    QToolButton* cancelButton() const { return cancel_; }
    QToolButton* closeButton() const { return close_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();

    HexSearchState& state_;
    Search search_;
    QLineEdit* query_ = nullptr;
    QToolButton* searchButton_ = nullptr;
    QToolButton* direction_ = nullptr;
    QProgressBar* spinner_ = nullptr;
    QLabel* message_ = nullptr;
    QWidget* cancelGroup_ = nullptr;
    QToolButton* cancel_ = nullptr;
    QToolButton* close_ = nullptr;
    std::vector<Subscription> subscriptions_;
};

} // namespace kx
