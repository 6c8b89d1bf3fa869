#pragma once

#include "analysis/MachineState.h"

#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QCheckBox;
class QLabel;
class QFrame;
class QVBoxLayout;
class QWidget;

namespace kx {

// Pieces both register panels are made of.
namespace RegisterPanelParts {

QFrame* divider(QWidget* parent);
QLabel* caption(const QString& value, const char* colour, QWidget* parent);
// The rounded panel body in the host's layout, with its column.
QVBoxLayout* body(QWidget* host, QWidget*& body);
// The title, the "before" address and the instruction-pointer rows.
void addHeader(QVBoxLayout* column, QWidget* parent, const std::optional<std::string>& address,
               const std::vector<MachineState::DisplayRow>& pointerRows, int pointerColumns);
// A divider and the scrolled column of the state sections; end it with a stretch.
QVBoxLayout* addStateSections(QVBoxLayout* column, QWidget* parent);
QWidget* addUnavailable(QVBoxLayout* column, QWidget* parent);
QCheckBox* addToggle(QVBoxLayout* column, QWidget* parent, const QString& label, const char* helpKey, bool on,
                     const std::function<void(bool)>& set);
// The names switch labelled with the count of the user's names.
QCheckBox* addNamesToggle(QVBoxLayout* column, QWidget* parent, int count, bool on,
                          const std::function<void(bool)>& set);

} // namespace RegisterPanelParts

} // namespace kx
