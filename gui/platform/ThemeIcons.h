#pragma once

#include <QIcon>
#include <QString>

namespace kx {

// The freedesktop theme icon that stands for a symbol name of the menus
// ("plus", "clock", ...); an empty icon when the theme has none.
QIcon symbolIcon(const QString& symbolName);

} // namespace kx
