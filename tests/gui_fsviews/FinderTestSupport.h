/*
 * Gives the finder tests one shared application, short ways to build directory entries, and
 * helpers to read menus and save pictures of widgets. A test calls app() first, since widgets need
 * it.
 */
#pragma once

#include "filesystems/iso9660/ISO9660DirectoryEntry.h"
#include "foundation/Localizer.h"

#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QMenu>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>

namespace kx::test {

inline QApplication& app() {
    static int argc = 1;
    static char name[] = "test_gui_fsviews";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = new QApplication(argc, argv);
    return *instance;
}

inline QString tr(const char* key) { return QString::fromStdString(Localizer::shared().text(key)); }

inline ISO9660DirectoryEntry fileEntry(std::string name, std::uint32_t extent = 30, std::uint32_t size = 10) {
    return {std::move(name), false, extent, size, std::nullopt};
}
inline ISO9660DirectoryEntry folderEntry(std::string name, std::uint32_t extent = 40) {
    return {std::move(name), true, extent, 2048, std::nullopt};
}

// Separators are listed too, so positions match those in the menu.
inline QStringList titlesOf(const QMenu& menu) {
    QStringList titles;
    for (const auto* action : menu.actions()) titles << action->text();
    return titles;
}

// The first match wins when titles repeat. A miss records a failure and returns null without
// ending the test.
inline QAction* actionTitled(const QMenu& menu, const QString& title) {
    for (auto* action : menu.actions())
        if (action->text() == title) return action;
    ADD_FAILURE() << "no menu item " << title.toStdString();
    return nullptr;
}

// Writes the widget as a PNG next to the test program, for a look.
inline void screenshot(QWidget& widget, const char* name) {
    // Pending layout and show events must be delivered first, or the picture could show the widget
    // half laid out.
    QCoreApplication::processEvents();
    const QString file = QString::fromLatin1(name) + QStringLiteral(".png");
    ASSERT_TRUE(widget.grab().save(file)) << name;
}

} // namespace kx::test
