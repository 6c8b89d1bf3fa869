/*
 * Presents search hits as a flat, read-only table for a Qt view. setHits() replaces the whole
 * list, and data() answers text, fonts, colours and tooltips from it on demand. The hit's id is
 * available through idRole from any column, which lets views name a hit without knowing its row.
 */
#include "codeviews/SearchHitModel.h"

#include <QColor>
#include <QFontDatabase>

namespace kx {

QString searchHitLocation(const SearchHit& hit) {
    // The address wins when a hit has both an address and a file offset.
    if (hit.address) return QString::number(*hit.address, 16).toUpper() + QLatin1Char('h');
    if (hit.fileOffset)
        return QLatin1Char('@') + QString::number(static_cast<qulonglong>(*hit.fileOffset), 16).toUpper() +
               QLatin1Char('h');
    return {};
}

SearchHitModel::SearchHitModel(QObject* parent) : QAbstractTableModel(parent) {}

void SearchHitModel::setHits(std::vector<SearchHit> hits) {
    // The swap must lie between the reset calls, or attached views would keep indexes into the old
    // list.
    beginResetModel();
    hits_ = std::move(hits);
    endResetModel();
}

int SearchHitModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and cells have no children in a flat table.
    return parent.isValid() ? 0 : static_cast<int>(hits_.size());
}

int SearchHitModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columns; }

QVariant SearchHitModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(hits_.size())) return {};
    const SearchHit& hit = hits_[static_cast<std::size_t>(index.row())];
    if (role == idRole) return hit.id;
    if (role == Qt::FontRole && index.column() != detailColumn)
        return QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (role == Qt::ForegroundRole && index.column() != textColumn) return QColor(Qt::gray);
    if (role == Qt::ToolTipRole && index.column() == textColumn) return QString::fromStdString(hit.text);
    // Roles handled above have returned by now; any other role must get an empty value, not the
    // cell text.
    if (role != Qt::DisplayRole) return {};
    switch (index.column()) {
    case locationColumn: return searchHitLocation(hit);
    case textColumn: return QString::fromStdString(hit.text);
    default: return QString::fromStdString(hit.detail);
    }
}

} // namespace kx
