#pragma once

#include "session/DiskSession.h"

#include <utility>

namespace kx {

// The session's background work follows the rule of session/BackgroundWork.h.
template <typename Work, typename Apply>
void DiskSession::runInBackground(Work work, Apply apply) {
    background_.run(std::move(work), std::move(apply));
}

} // namespace kx
