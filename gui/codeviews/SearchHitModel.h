#pragma once

#include "analysis/SearchHit.h"

#include <QAbstractTableModel>

#include <vector>

namespace kx {

// The hits of the search panel: location, text and detail columns.
class SearchHitModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { locationColumn, textColumn, detailColumn };
    static constexpr int columns = 3;
    static constexpr int idRole = Qt::UserRole + 1;

    explicit SearchHitModel(QObject* parent = nullptr);

    void setHits(std::vector<SearchHit> hits);
    const std::vector<SearchHit>& hits() const { return hits_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    std::vector<SearchHit> hits_;
};

// "4010A0h" for an address, "@600h" for a file offset alone, else nothing.
QString searchHitLocation(const SearchHit& hit);

} // namespace kx
