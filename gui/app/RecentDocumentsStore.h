#pragma once

#include "foundation/Observable.h"

#include <QString>

#include <vector>

namespace kx {

// What the Open Recent menu shows: a copy of the recent-documents list,
// refreshed when the last active document changes and when it is cleared.
class RecentDocumentsStore {
public:
    Observable<std::vector<QString>> urls;
};

} // namespace kx
