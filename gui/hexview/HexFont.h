#pragma once

#include <QFont>

namespace kx {

// The monospaced font of every hex row. installHexFontMeasurer() must run
// before the first layout is made, so that HexFontMetrics measures this font.
QFont hexFont();
void installHexFontMeasurer();

} // namespace kx
