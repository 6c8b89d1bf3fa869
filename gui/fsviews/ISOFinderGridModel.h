#pragma once

#include "filesystems/iso9660/ISO9660DirectoryEntry.h"
#include "session/ISOFinderModel.h"

#include <QAbstractListModel>
#include <QIcon>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kx {

// The entries of one ISO directory as the finder's grid shows them, in the
// given order. Rows are identified by the entry's id, so an update that keeps
// the ids (a new date, a progress) changes rows in place.
class ISOFinderGridModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        isDirectoryRole = Qt::UserRole + 1,
        entryIDRole,
        hasCopyProgressRole,
        copyBytesDoneRole,
        copyTotalBytesRole,
    };
    using Progress = ISOFinderModel::ISOCopyProgress;

    explicit ISOFinderGridModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

    void setEntries(std::vector<ISO9660DirectoryEntry> entries);
    void setCopyProgress(std::map<std::string, Progress> progress);
    const std::vector<ISO9660DirectoryEntry>& entries() const { return entries_; }
    const ISO9660DirectoryEntry* entryAt(const QModelIndex& index) const;
    std::optional<int> rowOf(const std::string& id) const;
    std::optional<Progress> copyProgress(const ISO9660DirectoryEntry& entry) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    std::vector<ISO9660DirectoryEntry> entries_;
    std::map<std::string, Progress> progress_;
    // Each row's icon, looked up on its first paint: the grid asks on every paint.
    mutable std::vector<QIcon> icons_;
};

} // namespace kx
