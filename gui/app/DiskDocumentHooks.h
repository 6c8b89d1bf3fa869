#pragma once

#include "diskwindow/DiskWindowServices.h"

#include <memory>

namespace kx {

class DocumentController;

// Sends disk images, device-reference files and the File menu's disk
// entries to the disk windows, and gives those windows the program's
// services. The hooks are filled while it lives.
class DiskDocumentHooks {
public:
    DiskDocumentHooks(DocumentController& controller, std::shared_ptr<DiskUtility> utility,
                      std::shared_ptr<DiskSourceFactory> sources);
    ~DiskDocumentHooks();
    DiskDocumentHooks(const DiskDocumentHooks&) = delete;
    DiskDocumentHooks& operator=(const DiskDocumentHooks&) = delete;

private:
    DiskWindowServices services_;
};

} // namespace kx
