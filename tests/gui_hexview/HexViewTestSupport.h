/*
 * Builds what the hex view tests share: one application for the process, sample bytes, and a shown
 * view that records its edits. A ViewFixture creates the application first, then the view, and
 * pointOf turns a byte into a viewport point for hit tests.
 */
#pragma once

#include "hexview/HexContentView.h"
#include "hexview/HexFont.h"

#include <QApplication>

#include <memory>
#include <vector>

namespace kx::test {

inline QApplication& app() {
    static int argc = 1;
    static char name[] = "test_gui_hexview";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = [] {
        installHexFontMeasurer();
        return new QApplication(argc, argv);
    }();
    return *instance;
}

// Values wrap at 256, so byte 300 holds 44.
inline std::shared_ptr<const Bytes> counting(std::size_t n) {
    auto bytes = std::make_shared<Bytes>(n);
    for (std::size_t i = 0; i < n; ++i) (*bytes)[i] = static_cast<std::uint8_t>(i);
    return bytes;
}

struct Edit {
    std::int64_t start, end;
    Bytes bytes;
    bool operator==(const Edit&) const = default;
};

// A view of the given bytes with its edits recorded, shown at a fixed size.
struct ViewFixture {
    explicit ViewFixture(std::shared_ptr<const Bytes> data, bool allowsResize = true, QSize size = {900, 400}) {
        app();
        view = std::make_unique<HexContentView>();
        view->setAllowsResize(allowsResize);
        // The callback keeps this, so the fixture must stay where it was built.
        view->setOnEdit([this](std::int64_t s, std::int64_t e, Bytes b) { edits.push_back({s, e, std::move(b)}); });
        view->setData(std::move(data));
        view->resize(size);
        view->show();
        QApplication::processEvents();
    }
    HexViewSettings& settings() { return view->settings(); }
    // The viewport point inside the cell of a byte, in either pane.
    QPoint pointOf(std::int64_t byte, bool hexPane) {
        const HexLayout& l = view->layout();
        auto p = l.point(byte, false, hexPane);
        // Takes off the rows scrolled past, then goes half a row down. With rows 20 high, a
        // content y of 2060 and top row 100, this gives 2060 - 2000 + 10 = 70.
        const double y = p->y - static_cast<double>(view->topRow()) * l.rowHeight + l.rowHeight / 2;
        return QPoint(static_cast<int>(p->x + 3), static_cast<int>(y));
    }
    std::unique_ptr<HexContentView> view;
    std::vector<Edit> edits;
};

} // namespace kx::test
