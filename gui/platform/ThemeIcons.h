#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace kx {

// The freedesktop theme icon that stands for a symbol name of the menus
// ("plus", "clock", ...); an empty icon when the theme has none. The code
// commands' symbols ("cpu", "bandage", "tag"), which few themes have, fall
// back to drawings of their own.
QIcon symbolIcon(const QString& symbolName);

// The icon's shape filled with one colour, as symbols are drawn in a tint.
QPixmap tintedSymbolPixmap(const QIcon& icon, QSize size, QColor color);

} // namespace kx
