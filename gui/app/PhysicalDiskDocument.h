#pragma once

#include "app/DiskImageDocument.h"

namespace kx {

// A physical disk's window among the program's documents. It has no file;
// the next start reopens it through its device-reference file, and its copy
// is made with Write Disk to Image, never with Duplicate.
class PhysicalDiskDocument final : public DiskImageDocument {
    Q_OBJECT
public:
    using DiskImageDocument::DiskImageDocument;

    QString lastActiveURL() const override;
    bool canSaveImageCopy() const override { return false; }
};

} // namespace kx
