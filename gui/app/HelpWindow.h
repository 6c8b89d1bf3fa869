#pragma once

#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

namespace kx {

struct HelpEntry {
    std::optional<QString> keys;  // shortcut text, not localized
    QString title;
    QString detail;
};

struct HelpSection {
    QString id;
    QString title;
    std::vector<HelpEntry> entries;
};

// The fixed help content, localized as it is built.
std::vector<HelpSection> helpSections();

// A scrolling, read-only overview: how to start, the shortcuts, the
// disassembly view.
class HelpWindow final : public QWidget {
    Q_OBJECT
public:
    explicit HelpWindow(QWidget* parent = nullptr);
};

} // namespace kx
