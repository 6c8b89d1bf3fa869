/*
 * Turns fixed help topics into localized sections and lays them out once, as labels in a scrolling
 * window. helpSections describes the content through entry, and the constructor walks that result:
 * one column per section, with a heading and a row per entry, shortcut on the left and title over
 * detail on the right. The texts are read while the window is built, and no label is kept in a
 * member.
 */
#include "app/HelpWindow.h"

#include "foundation/Localizer.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kx {
namespace {

QString text(const std::string& key) { return QString::fromStdString(localized(key)); }

// One topic names two texts: "help_open" reads help_open_title and help_open_detail, so a new
// topic needs both. A null keys leaves e.keys unset.
HelpEntry entry(const char* keys, const std::string& topic) {
    HelpEntry e;
    if (keys) e.keys = QString::fromUtf8(keys);
    e.title = text(topic + "_title");
    e.detail = text(topic + "_detail");
    return e;
}

} // namespace

std::vector<HelpSection> helpSections() {
    // Shortcuts as this desktop writes them: Ctrl for the command key.
    return {
        {QStringLiteral("start"), text("help_section_start"),
         {entry("Ctrl+O", "help_open"), entry(nullptr, "help_modes"), entry(nullptr, "help_lock"), entry(nullptr, "help_inspector")}},
        {QStringLiteral("keys"), text("help_section_keys"),
         {entry("Ctrl+F", "help_key_find"), entry("Ctrl+L", "help_key_goto"), entry("Ctrl+P", "help_key_patch"),
          entry("Ctrl+Alt+N", "help_key_name"), entry("Ctrl+Alt+G", "help_key_callgraph"),
          entry("Ctrl+\u2190  Ctrl+\u2192", "help_key_back"), entry("Ctrl+C  Ctrl+V", "help_key_copy"),
          entry("Ctrl+S  Shift+Ctrl+S", "help_key_file"), entry("Ctrl+\u2191  Ctrl+I  Shift+Ctrl+N", "help_key_iso"),
          entry("Shift+Ctrl+H", "help_key_help")}},
        {QStringLiteral("disassembly"), text("help_section_disassembly"),
         {entry(nullptr, "help_dis_jump"), entry(nullptr, "help_dis_arch"), entry(nullptr, "help_dis_xref"),
          entry(nullptr, "help_dis_colors"), entry(nullptr, "help_dis_pdb"), entry(nullptr, "help_dis_registers"),
          entry(nullptr, "help_dis_signing")}},
    };
}

HelpWindow::HelpWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle(text("help_window_title"));
    setMinimumSize(560, 420);
    resize(680, 720);

    auto* scroll = new QScrollArea(this);
    // Makes the content follow the width of the view, so that the wrapping labels fit; the
    // horizontal scroll bar can be off only because of this.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    auto* content = new QWidget;
    auto* sections = new QVBoxLayout(content);
    sections->setContentsMargins(24, 24, 24, 24);
    sections->setSpacing(22);
    const QFont base = font();
    for (const HelpSection& section : helpSections()) {
        auto* column = new QVBoxLayout;
        column->setSpacing(12);
        auto* heading = new QLabel(section.title);
        QFont headingFont = base;
        // Sizes follow the window's font: with a 10 point base the heading gets 14 points.
        headingFont.setPointSizeF(base.pointSizeF() * 1.4);
        headingFont.setBold(true);
        heading->setFont(headingFont);
        heading->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(heading);
        for (const HelpEntry& e : section.entries) {
            auto* row = new QHBoxLayout;
            row->setSpacing(14);
            // An entry without a shortcut still gets its empty label, whose fixed width keeps the
            // titles of all rows on one left edge.
            auto* keys = new QLabel(e.keys.value_or(QString()));
            // Wider than the symbol shortcuts would need: Ctrl and Shift are words here.
            keys->setFixedWidth(150);
            keys->setWordWrap(true);
            keys->setAlignment(Qt::AlignRight | Qt::AlignTop);
            QFont mono = base;
            mono.setFamily(QStringLiteral("monospace"));
            // Where no family is called "monospace", the hint still leads Qt to a fixed-width
            // font.
            mono.setStyleHint(QFont::Monospace);
            keys->setFont(mono);
            keys->setForegroundRole(QPalette::PlaceholderText);
            keys->setTextInteractionFlags(Qt::TextSelectableByMouse);
            row->addWidget(keys, 0, Qt::AlignTop);
            auto* texts = new QVBoxLayout;
            texts->setSpacing(3);
            auto* title = new QLabel(e.title);
            QFont headline = base;
            headline.setBold(true);
            title->setFont(headline);
            title->setTextInteractionFlags(Qt::TextSelectableByMouse);
            auto* detail = new QLabel(e.detail);
            detail->setWordWrap(true);
            detail->setForegroundRole(QPalette::PlaceholderText);
            detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
            texts->addWidget(title);
            texts->addWidget(detail);
            row->addLayout(texts, 1);
            column->addLayout(row);
        }
        sections->addLayout(column);
    }
    // Takes up spare height in a tall window, so the sections stay together at the top.
    sections->addStretch();
    // The scroll area owns content from here, which is why it was made without a parent. Its
    // layout must be in place before this call.
    scroll->setWidget(content);

    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Half of the 680 by 720 set by resize above, so the two must change together. An area of
        // 1920 by 1080 at the origin has its centre at (959, 539), which puts the window at (619,
        // 179).
        move(area.center() - QPoint(340, 360));
    }
}

} // namespace kx
