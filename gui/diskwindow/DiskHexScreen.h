#pragma once

#include "diskwindow/DiskHexEditing.h"
#include "document/ByteStore.h"
#include "document/HexSearchState.h"
#include "foundation/Observable.h"

#include <QWidget>

#include <memory>
#include <vector>

class QLabel;

namespace kx {

class DataInspectorView;
class DiskHexContentView;
class DiskSession;
class HexContentView;
class HexSearchBar;
struct DiskWindowServices;

// The hex screen: the hex view over the session's hex window. The session
// loads the window in the background; this view shows each window it
// installs, asks for the bytes before it when scrolled to the top, stages
// typed and pasted bytes as pending edits and searches the whole source.
// While the window's flag is on, the data inspector beside the dump decodes
// the bytes at the caret.
class DiskHexScreen final : public QWidget {
    Q_OBJECT
public:
    // Width the data inspector takes from the dump.
    static constexpr int dataInspectorWidth = 260;

    // The session, the services and the flag outlive the screen.
    DiskHexScreen(DiskSession& session, DiskWindowServices& services, Observable<bool>& showsDataInspector,
                  QWidget* parent = nullptr);
    ~DiskHexScreen() override;

    HexContentView* hexView() const;
    DiskHexContentView* diskHexView() const { return hex_; }
    DiskHexEditing& editing() { return editing_; }
    HexSearchState& searchState() { return search_; }
    HexSearchBar* searchBar() const { return searchBar_; }
    QLabel* readOnlyNotice() const { return readOnly_; }
    DataInspectorView* dataInspector() const { return inspector_; }

    void openFindBar();
    void runHexSearch(HexSearchDirection direction);
    // Fits the row width to the view's width less the data inspector's.
    void fitRowWidth();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void showWindow();
    void refreshEditable();
    void refreshHighlights();
    void refreshInspector();

    DiskSession& session_;
    DiskHexEditing editing_;
    HexSearchState search_;
    DiskHexContentView* hex_;
    HexSearchBar* searchBar_;
    QWidget* readOnlyRow_;
    QLabel* readOnly_;
    Observable<bool>& showsDataInspector_;
    QWidget* inspectorPane_;
    DataInspectorView* inspector_;
    // The window's bytes as the inspector reads them, made once per window.
    ByteStoreSnapshot inspectedWindow_;
    std::vector<Subscription> subscriptions_;
};

} // namespace kx
