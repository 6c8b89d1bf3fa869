/*
 * Feeds the grid from a directory listing and a map of running copies keyed by entry id. Both
 * setters compare new data with what is held and signal the rows that differ, so a view keeps its
 * selection while the listing stays the same. A role request goes through entryAt, and the copy
 * roles go on to copyProgress. The icon vector runs parallel to the entries and must keep their
 * length.
 */
#include "fsviews/ISOFinderGridModel.h"

#include "fsviews/ISOEntryType.h"

#include <algorithm>

namespace kx {

namespace {

// Order and length count too: the same entries in another order are a different listing.
bool sameIDs(const std::vector<ISO9660DirectoryEntry>& a, const std::vector<ISO9660DirectoryEntry>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const auto& x, const auto& y) { return x.extentLBA == y.extentLBA && x.name == y.name; });
}

} // namespace

void ISOFinderGridModel::setEntries(std::vector<ISO9660DirectoryEntry> entries) {
    // A reset makes attached views drop their selection, so it is kept for listings whose extents,
    // names, order or length changed.
    if (!sameIDs(entries_, entries)) {
        beginResetModel();
        entries_ = std::move(entries);
        icons_.assign(entries_.size(), QIcon());
        endResetModel();
        return;
    }
    // Both vectors have the same length here, since sameIDs held, so one row number fits both.
    for (std::size_t row = 0; row < entries.size(); ++row) {
        if (entries_[row] == entries[row]) continue;
        entries_[row] = std::move(entries[row]);
        // A null icon makes data() look it up again, as the changed fields may call for another
        // one.
        icons_[row] = QIcon();
        const QModelIndex at = index(static_cast<int>(row));
        Q_EMIT dataChanged(at, at);
    }
}

void ISOFinderGridModel::setCopyProgress(std::map<std::string, Progress> progress) {
    if (progress == progress_) return;
    // After the swap, progress holds the old map and progress_ the new one.
    std::swap(progress_, progress);
    for (std::size_t row = 0; row < entries_.size(); ++row) {
        const std::string id = entries_[row].id();
        const auto before = progress.find(id);
        const auto now = progress_.find(id);
        // A row changed if its copy started, ended or moved, say from 10 to 20 bytes done. Once
        // the first test is false, a valid now means a valid before.
        const bool changed = (before == progress.end()) != (now == progress_.end()) ||
                             (now != progress_.end() && now->second != before->second);
        if (!changed) continue;
        const QModelIndex at = index(static_cast<int>(row));
        Q_EMIT dataChanged(at, at, {hasCopyProgressRole, copyBytesDoneRole, copyTotalBytesRole});
    }
}

const ISO9660DirectoryEntry* ISOFinderGridModel::entryAt(const QModelIndex& index) const {
    // The returned pointer goes into entries_, so it must not be kept across a setEntries.
    if (!index.isValid() || index.model() != this || index.row() < 0 || index.row() >= rowCount()) return nullptr;
    return &entries_[static_cast<std::size_t>(index.row())];
}

std::optional<int> ISOFinderGridModel::rowOf(const std::string& id) const {
    for (std::size_t row = 0; row < entries_.size(); ++row)
        if (entries_[row].id() == id) return static_cast<int>(row);
    return std::nullopt;
}

std::optional<ISOFinderGridModel::Progress> ISOFinderGridModel::copyProgress(const ISO9660DirectoryEntry& entry) const {
    const auto found = progress_.find(entry.id());
    if (found == progress_.end()) return std::nullopt;
    return found->second;
}

int ISOFinderGridModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

QVariant ISOFinderGridModel::data(const QModelIndex& index, int role) const {
    const auto* entry = entryAt(index);
    if (!entry) return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return QString::fromStdString(entry->name);
    case Qt::DecorationRole: {
        QIcon& icon = icons_[static_cast<std::size_t>(index.row())];
        if (icon.isNull()) icon = isoEntryIcon(*entry);
        return icon;
    }
    case isDirectoryRole:
        return entry->isDirectory;
    case entryIDRole:
        return QString::fromStdString(entry->id());
    case hasCopyProgressRole:
        return copyProgress(*entry).has_value();
    case copyBytesDoneRole:
    case copyTotalBytesRole:
        if (const auto progress = copyProgress(*entry))
            return QVariant::fromValue<qulonglong>(role == copyBytesDoneRole ? progress->bytesDone
                                                                             : progress->totalBytes);
        return {};
    default:
        return {};
    }
}

Qt::ItemFlags ISOFinderGridModel::flags(const QModelIndex& index) const {
    if (!entryAt(index)) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

} // namespace kx
