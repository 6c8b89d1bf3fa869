/*
 * Lays out register rows as a grid of selectable fixed-pitch labels. The constructor does all the
 * work: each row becomes a cell with the name on the left and the value, with an optional note
 * below it, on the right. Nothing is updated afterwards, so new values need a new grid.
 */
#include "codeviews/RegisterRowGrid.h"

#include <QFontDatabase>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace kx {

namespace {

constexpr int rowFontPoints = 12;
constexpr int noteFontPoints = 11;
constexpr int oneColumnNameWidth = 34;
constexpr int nameWidth = 24;
constexpr double unknownOpacity = 0.6;

QFont monospaced(int points) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(points);
    return font;
}

QLabel* label(const QString& text, int points, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setFont(monospaced(points));
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
}

} // namespace

// columns must be at least 1, since it divides the row index. The rows are only read here and need
// not outlive the call.
RegisterRowGrid::RegisterRowGrid(const std::vector<MachineState::DisplayRow>& rows, int columns, QWidget* parent)
    : QWidget(parent) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setVerticalSpacing(3);
    const QPalette palette = this->palette();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        auto* cell = new QWidget(this);
        auto* line = new QHBoxLayout(cell);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(6);
        QLabel* name = label(QString::fromStdString(row.name), rowFontPoints, cell);
        // Short names share a minimum width so that the values line up; a longer name widens its
        // own cell instead of being cut. In one column a 28 pixel name gets 34, in two columns it
        // keeps 28.
        name->setMinimumWidth(std::max(columns == 1 ? oneColumnNameWidth : nameWidth, name->sizeHint().width()));
        name->setForegroundRole(QPalette::PlaceholderText);
        line->addWidget(name, 0, Qt::AlignTop);
        auto* stack = new QVBoxLayout;
        stack->setSpacing(0);
        QLabel* value = label(QString::fromStdString(row.value), rowFontPoints, cell);
        value->setObjectName(QStringLiteral("value"));
        value->setWordWrap(true);
        QColor colour = palette.color(QPalette::WindowText);
        // Symbolic is tested first, so a symbolic value containing a question mark gets the accent
        // colour and is not dimmed.
        if (row.isSymbolic) {
            QFont italic = value->font();
            italic.setItalic(true);
            value->setFont(italic);
            colour = palette.color(QPalette::Highlight);
        } else if (row.value.find('?') != std::string::npos) {
            colour = palette.color(QPalette::PlaceholderText);
            colour.setAlphaF(unknownOpacity);
        }
        // HexArgb keeps the alpha that the plain colour name would drop: an opacity of 0.6 becomes
        // the leading 99 in #99rrggbb.
        value->setStyleSheet(QStringLiteral("color: %1").arg(colour.name(QColor::HexArgb)));
        stack->addWidget(value);
        if (row.note) {
            QLabel* note = label(QString::fromStdString(*row.note), noteFontPoints, cell);
            note->setObjectName(QStringLiteral("note"));
            note->setStyleSheet(QStringLiteral("color: orange"));
            note->setToolTip(note->text());
            note->setWordWrap(true);
            stack->addWidget(note);
        }
        line->addLayout(stack, 1);
        const int at = static_cast<int>(i);
        // Fills row by row: with two columns, index 5 lands in grid row 2, column 1.
        grid->addWidget(cell, at / columns, at % columns);
    }
    // Equal stretch keeps the columns sharing spare width evenly, whatever their contents.
    for (int c = 0; c < columns; ++c) grid->setColumnStretch(c, 1);
}

} // namespace kx
