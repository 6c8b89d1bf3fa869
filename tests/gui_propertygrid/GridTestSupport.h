/*
 * Gives the property grid tests one shared application, a way to let pending events finish, and a
 * row that covers a byte range. Call app() before building a grid.
 */
#pragma once

#include "propertygrid/PropertyGridModel.h"
#include "propertygrid/PropertyGridView.h"

#include <QApplication>

#include <memory>

namespace kx::test {

inline QApplication& app() {
    static int argc = 1;
    static char name[] = "test_gui_propertygrid";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = [] {
        auto* application = new QApplication(argc, argv);
        // A fixed style keeps cell geometry from following the desktop's own style.
        application->setStyle(QStringLiteral("Fusion"));
        return application;
    }();
    return *instance;
}

// Several passes, because handling one event can post the next.
inline void settle() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

inline PropertyNodePtr rangedRow(const std::string& title, uint64_t lower, uint64_t upper,
                                 std::vector<PropertyNodePtr> children = {}) {
    auto node = PropertyNode::initGroup(title, std::move(children), true);
    node->value = "v";
    node->byteRange = PropertyByteRange{lower, upper};
    return node;
}

} // namespace kx::test
