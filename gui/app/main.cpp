#include "app/MainWindow.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Kestrelix");
    QApplication::setOrganizationName("Kestrelix");
    kx::MainWindow window;
    window.show();
    return app.exec();
}
