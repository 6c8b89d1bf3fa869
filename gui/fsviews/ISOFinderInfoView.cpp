/*
 * Builds a small fixed-width dialog from one directory entry: an icon and name on top, label and
 * value lines below, and a close button. The static rows() works out the texts without any widget,
 * and the constructor lays them out in the order it gets them. The entry is read during
 * construction and not kept, so later changes to it do not show.
 */
#include "fsviews/ISOFinderInfoView.h"

#include "foundation/DateTimeText.h"
#include "foundation/Localizer.h"
#include "fsviews/ISOEntryType.h"
#include "platform/UiText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kx {

namespace {

constexpr int kSheetWidth = 320;
constexpr int kIconSide = 48;

QString recordedText(const std::optional<ISO9660Date>& date) {
    // An entry without a recorded date shows an en dash, so the line stays in place.
    if (!date) return QStringLiteral("\u2013");
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(date->time_since_epoch()).count();
    return QString::fromStdString(dateTimeText(seconds));
}

} // namespace

std::vector<std::pair<QString, QString>> ISOFinderInfoView::rows(const ISO9660DirectoryEntry& entry) {
    std::vector<std::pair<QString, QString>> rows;
    rows.emplace_back(uiText("volume_mbr_type_label"), isoEntryKindText(entry));
    // A directory gets three rows and a file four, with the size second.
    if (!entry.isDirectory)
        rows.emplace_back(uiText("size_label"), QString::fromStdString(localizedFormat(
                                                  "byte_count_format", {static_cast<std::int64_t>(entry.dataSize)})));
    rows.emplace_back(uiText("iso_entry_recorded_label"), recordedText(entry.recordedDate));
    rows.emplace_back(uiText("iso_entry_extent_label"), QString::number(entry.extentLBA));
    return rows;
}

ISOFinderInfoView::ISOFinderInfoView(const ISO9660DirectoryEntry& entry, QWidget* parent) : QDialog(parent) {
    setFixedWidth(kSheetWidth);
    setWindowTitle(QString::fromStdString(entry.name));
    // The layouts and labels need no delete: each is handed to a parent layout, and the dialog
    // owns them in the end.
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(16);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    auto* icon = new QLabel;
    icon->setPixmap(isoEntryIcon(entry).pixmap(kIconSide, kIconSide));
    icon->setFixedSize(kIconSide, kIconSide);
    // Break opportunities between all characters, so a name without spaces
    // wraps too; two lines at most.
    QString breakable;
    for (const QChar c : QString::fromStdString(entry.name)) {
        breakable += c;
        breakable += QChar(0x200B);
    }
    // This label's text holds the added zero-width spaces, so it does not compare equal to the
    // entry's name; the window title has the plain one.
    auto* name = new QLabel(breakable);
    name->setObjectName(QStringLiteral("name"));
    name->setWordWrap(true);
    name->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QFont headline = name->font();
    headline.setBold(true);
    name->setFont(headline);
    // Caps the label at two lines: with a line spacing of 15 it is at most 30 high, and longer
    // names are cut off there.
    name->setMaximumHeight(QFontMetrics(headline).lineSpacing() * 2);
    header->addWidget(icon);
    header->addWidget(name, 1);
    stack->addLayout(header);

    auto* facts = new QVBoxLayout;
    facts->setSpacing(8);
    // The list returned by rows() lives until the loop ends, so the references into it hold.
    for (const auto& [labelText, valueText] : rows(entry)) {
        auto* row = new QHBoxLayout;
        auto* label = new QLabel(labelText);
        label->setForegroundRole(QPalette::PlaceholderText);
        auto* value = new QLabel(valueText);
        value->setAlignment(Qt::AlignRight | Qt::AlignTop);
        value->setWordWrap(true);
        row->addWidget(label);
        row->addStretch();
        row->addWidget(value);
        facts->addLayout(row);
    }
    stack->addLayout(facts);

    auto* footer = new QHBoxLayout;
    footer->addStretch();
    auto* close = new QPushButton(uiText("action_close"));
    // Lets Enter close the dialog.
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    footer->addWidget(close);
    stack->addLayout(footer);
}

} // namespace kx
