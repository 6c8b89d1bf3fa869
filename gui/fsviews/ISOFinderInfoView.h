#pragma once

#include "filesystems/iso9660/ISO9660DirectoryEntry.h"

#include <QDialog>
#include <QString>

#include <utility>
#include <vector>

namespace kx {

// The facts of one entry: kind, size (files only), recorded date and first
// block. Shows them and changes nothing; 320 points wide.
class ISOFinderInfoView final : public QDialog {
    Q_OBJECT
public:
    explicit ISOFinderInfoView(const ISO9660DirectoryEntry& entry, QWidget* parent = nullptr);

    // (label, value) in the order shown.
    static std::vector<std::pair<QString, QString>> rows(const ISO9660DirectoryEntry& entry);
};

} // namespace kx
