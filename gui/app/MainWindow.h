#pragma once

#include <QMainWindow>

namespace kx {

// The first window of the program; the document windows replace it.
class MainWindow final : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
};

} // namespace kx
