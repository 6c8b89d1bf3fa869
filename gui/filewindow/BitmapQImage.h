#pragma once

#include "filewindow/BitmapRenderer.h"

#include <QImage>

namespace kx {

// The rendered pixels as an image Qt draws; channels that the picture
// ignores become opaque.
QImage toQImage(const BitmapImage& rendered);

} // namespace kx
