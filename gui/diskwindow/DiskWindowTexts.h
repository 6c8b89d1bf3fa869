#pragma once

#include "foundation/Localizer.h"

#include <QString>

#include <cstdint>
#include <string>
#include <string_view>

namespace kx {

inline QString uiText(std::string_view key) { return QString::fromStdString(localized(key)); }
inline QString uiFormat(std::string_view key, std::initializer_list<FormatArg> args) {
    return QString::fromStdString(localizedFormat(key, args));
}

// A byte count in steps of 1024 with one decimal, independent of the locale:
// "512 bytes", "1.5 KB", "28.7 GB".
std::string binaryByteCountText(std::uint64_t byteCount);

} // namespace kx
