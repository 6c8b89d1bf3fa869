/*
 * Connects the widgets of the search panel to a SearchModel. Input goes one way: scope, query
 * text, selection and opening a hit are passed to model_. Results come back through subscriptions
 * to its hits, isSearching and status, which update the list, spinner and label. Closing by
 * button, by close event or by destruction calls model_.close().
 */
#include "codeviews/SearchPanel.h"

#include "codeviews/SearchHitModel.h"
#include "platform/UiText.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTreeView>
#include <QVBoxLayout>
#include <QFontDatabase>

namespace kx {

// The panel keeps model_ built on executor and source, and calls onClose only from the close
// button; an empty function is accepted.
SearchPanel::SearchPanel(Executor& executor, SearchSource& source, std::function<void()> onClose, std::size_t limit,
                         QWidget* parent)
    : QWidget(parent), model_(executor, source, limit), onClose_(std::move(onClose)) {
    setMinimumSize(minimumWidth, minimumHeight);
    setWindowTitle(uiText("search_panel_title"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);

    scope_ = new QTabBar(this);
    scope_->addTab(uiText("search_scope_symbols"));
    scope_->addTab(uiText("search_scope_strings"));
    scope_->setDrawBase(false);
    column->addWidget(scope_, 0, Qt::AlignLeft);

    query_ = new QLineEdit(this);
    query_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // The placeholder depends on the model's scope, so it is set again on each tab change.
    query_->setPlaceholderText(uiText(model_.placeholderKey()));
    column->addWidget(query_);

    hitModel_ = new SearchHitModel(this);
    list_ = new QTreeView(this);
    list_->setModel(hitModel_);
    list_->setRootIsDecorated(false);
    list_->setHeaderHidden(true);
    // Lets the view measure one row instead of all, which matters for long hit lists.
    list_->setUniformRowHeights(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->header()->setStretchLastSection(false);
    list_->header()->setSectionResizeMode(SearchHitModel::locationColumn, QHeaderView::ResizeToContents);
    list_->header()->setSectionResizeMode(SearchHitModel::textColumn, QHeaderView::Stretch);
    list_->header()->setSectionResizeMode(SearchHitModel::detailColumn, QHeaderView::ResizeToContents);
    list_->setTextElideMode(Qt::ElideMiddle);
    column->addWidget(list_, 1);

    auto* statusLine = new QHBoxLayout;
    spinner_ = new QProgressBar(this);
    // An empty range makes a busy indicator; it stays hidden until isSearching reports true.
    spinner_->setRange(0, 0);
    spinner_->setMaximumSize(48, 12);
    spinner_->hide();
    statusLine->addWidget(spinner_);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("status"));
    statusLine->addWidget(status_);
    statusLine->addStretch(1);
    auto* close = new QPushButton(uiText("goto_close"), this);
    // Makes Escape press the close button, so both follow the same path.
    close->setShortcut(QKeySequence(Qt::Key_Escape));
    statusLine->addWidget(close);
    column->addLayout(statusLine);

    // Connected after the tabs are added, because adding the first tab already emits
    // currentChanged. Tab 1 is strings and any other index symbols, so the order of the addTab()
    // calls matters.
    connect(scope_, &QTabBar::currentChanged, this, [this](int index) {
        model_.setScope(index == 1 ? SearchModel::Scope::strings : SearchModel::Scope::symbols);
        query_->setPlaceholderText(uiText(model_.placeholderKey()));
    });
    // textChanged also fires for text set by code, so filling queryField() from outside starts a
    // query like typing does.
    connect(query_, &QLineEdit::textChanged, this, [this](const QString& typed) { model_.setQuery(typed.toStdString()); });
    connect(query_, &QLineEdit::returnPressed, this, [this] { model_.openSelectedOrFirst(); });
    // The id is read through idRole, so a double click works in any column.
    connect(list_, &QTreeView::doubleClicked, this,
            [this](const QModelIndex& index) { model_.openHit(index.data(SearchHitModel::idRole).toInt()); });
    // The selection model exists only since setModel() above, and a later setModel() would replace
    // it and lose this connection.
    connect(list_->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& index) {
        // An invalid index means there is no current row; the model's selection is then left as it
        // was.
        if (index.isValid()) model_.selection.set(index.data(SearchHitModel::idRole).toInt());
    });
    connect(close, &QPushButton::clicked, this, [this] {
        // The search is stopped before onClose_ runs, since that callback may close the window
        // holding this panel.
        model_.close();
        if (onClose_) onClose_();
    });

    subscriptions_.push_back(model_.hits.subscribe([this](const std::vector<SearchHit>& hits) {
        // The new hits must be in the table before the selection is restored, since the row check
        // and the index below refer to them. A selected id of 5 is dropped when only 3 hits
        // arrive.
        hitModel_->setHits(hits);
        // Ids restart at 0, so the row at the same position stays selected.
        if (const auto selected = model_.selection.get(); selected && *selected < hitModel_->rowCount())
            list_->setCurrentIndex(hitModel_->index(*selected, 0));
    }));
    subscriptions_.push_back(model_.isSearching.subscribe([this](bool searching) { spinner_->setVisible(searching); }));
    subscriptions_.push_back(model_.status.subscribe([this](const std::string& text) {
        status_->setText(QString::fromStdString(text));
    }));
    // Shows the status the model already has, without waiting for its next change.
    status_->setText(QString::fromStdString(model_.status.get()));
}

// Covers a panel inside another window: closing that window sends no close event to its children.
// The child widgets still exist at this point, as QWidget deletes them later.
SearchPanel::~SearchPanel() { model_.close(); }

void SearchPanel::focusQuery() {
    query_->setFocus();
    query_->selectAll();
}

void SearchPanel::closeEvent(QCloseEvent* event) {
    model_.close();
    QWidget::closeEvent(event);
}

} // namespace kx
