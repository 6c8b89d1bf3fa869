#pragma once

#include "hexview/HexFont.h"

#include <QApplication>

namespace kx::test {

// The one application of a window test program, made on first use; windows
// that close leave it running for the next test.
inline QApplication& guiTestApplication() {
    static int argc = 1;
    static char name[] = "kestrelix-test";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = [] {
        installHexFontMeasurer();
        auto* a = new QApplication(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        return a;
    }();
    return *instance;
}

} // namespace kx::test
