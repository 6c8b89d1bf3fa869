#pragma once

#include <QMimeData>

#include <filesystem>
#include <memory>
#include <vector>

namespace kx {

// Files for other programs: text/uri-list, and the copy marker that file
// managers read when the files are pasted (a copy, never a move).
std::unique_ptr<QMimeData> fileURLMimeData(const std::vector<std::filesystem::path>& files);

// The local files a drop or a paste offers (its URL list, else the file
// managers' copied-files list); other URLs are left out.
std::vector<std::filesystem::path> localFilesOf(const QMimeData* data);

} // namespace kx
