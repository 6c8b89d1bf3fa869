#pragma once

#include "propertygrid/PlausibilityFinding.h"
#include "propertygrid/PropertyColor.h"

#include <QColor>
#include <QFont>
#include <QPalette>

namespace kx {

// Fonts and colours shared by every part of the grid.
namespace PropertyGridStyle {

constexpr int rowHeight = 20;
constexpr int indentation = 16;

// Titles and values.
const QFont& valueFont();
const QFont& buttonFont();

QColor color(const PropertyColor& color, const QPalette& palette);
QColor named(PropertyColor::Named name, const QPalette& palette);
QColor withAlpha(QColor color, double alpha);
QColor plausibilityTint(PlausibilitySeverity severity);

} // namespace PropertyGridStyle

} // namespace kx
