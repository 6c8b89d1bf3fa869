#pragma once

#include "foundation/Localizer.h"

#include <QString>

#include <initializer_list>
#include <string_view>

namespace kx {

// Texts of the string tables, for widgets.
inline QString uiText(std::string_view key) { return QString::fromStdString(localized(key)); }
inline QString uiFormat(std::string_view key, std::initializer_list<FormatArg> args) {
    return QString::fromStdString(localizedFormat(key, args));
}

} // namespace kx
