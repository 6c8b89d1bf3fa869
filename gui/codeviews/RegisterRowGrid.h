#pragma once

#include "analysis/MachineState.h"

#include <QWidget>

#include <vector>

class QGridLayout;

namespace kx {

// Rows of a register panel in n columns: the name, the value (italic in the
// accent colour when symbolic, dimmed when it holds unknown bytes) and an
// optional orange note under it.
class RegisterRowGrid : public QWidget {
    Q_OBJECT
public:
    RegisterRowGrid(const std::vector<MachineState::DisplayRow>& rows, int columns, QWidget* parent = nullptr);
};

} // namespace kx
