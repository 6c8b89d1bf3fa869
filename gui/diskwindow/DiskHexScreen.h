#pragma once

#include "diskwindow/DiskHexEditing.h"
#include "document/HexSearchState.h"
#include "foundation/Observable.h"

#include <QWidget>

#include <memory>
#include <vector>

class QLabel;

namespace kx {

class DiskHexContentView;
class DiskSession;
class HexContentView;
class HexSearchBar;
struct DiskWindowServices;

// The hex screen: the hex view over the session's hex window. The session
// loads the window in the background; this view shows each window it
// installs, asks for the bytes before it when scrolled to the top, stages
// typed and pasted bytes as pending edits and searches the whole source.
class DiskHexScreen final : public QWidget {
    Q_OBJECT
public:
    // The session and the services outlive the screen.
    DiskHexScreen(DiskSession& session, DiskWindowServices& services, QWidget* parent = nullptr);
    ~DiskHexScreen() override;

    HexContentView* hexView() const;
    DiskHexContentView* diskHexView() const { return hex_; }
    DiskHexEditing& editing() { return editing_; }
    HexSearchState& searchState() { return search_; }
    HexSearchBar* searchBar() const { return searchBar_; }
    QLabel* readOnlyNotice() const { return readOnly_; }

    void openFindBar();
    void runHexSearch(HexSearchDirection direction);
    // Fits the row width to the view's width.
    void fitRowWidth();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void showWindow();
    void refreshEditable();
    void refreshHighlights();

    DiskSession& session_;
    DiskHexEditing editing_;
    HexSearchState search_;
    DiskHexContentView* hex_;
    HexSearchBar* searchBar_;
    QWidget* readOnlyRow_;
    QLabel* readOnly_;
    std::vector<Subscription> subscriptions_;
};

} // namespace kx
