/*
 * A plain 900 by 560 window whose central area is one centred "No document" label.
 */
#include "app/MainWindow.h"

#include <QLabel>

namespace kx {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle("Kestrelix");
    resize(900, 560);
    auto* label = new QLabel(tr("No document"), this);
    label->setAlignment(Qt::AlignCenter);
    setCentralWidget(label);
}

} // namespace kx
