/*
 * Builds a popup that edits one instant as date, time or both and hands the result to onCommit
 * when it is hidden. The constructor converts the instant to the wall clock of the editor's zone,
 * the two sync methods keep calendar and text picker on the same day, and pickedDate converts
 * back. onCommit has to be set before the popup closes.
 */
#include "propertygrid/DateTimePopup.h"

#include "propertygrid/PropertyGridStyle.h"

#include <QCalendarWidget>
#include <QDateTimeEdit>
#include <QVBoxLayout>

namespace kx {

DateTimePopup::DateTimePopup(const PropertyNode::DateTimeEditor& editor, QWidget* parent)
    : QFrame(parent, Qt::Popup), initial_(editor.initial) {
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameShape(QFrame::StyledPanel);
    zone_ = QTimeZone(QByteArray::fromStdString(editor.timeZone));
    // A zone name that Qt does not know falls back to UTC.
    if (!zone_.isValid())
        zone_ = QTimeZone::utc();

    // The pickers hold wall-clock values of the editor's zone in UTC form, so the
    // machine's own zone never shifts a day or an hour.
    const QDateTime inZone = QDateTime::fromSecsSinceEpoch(initial_.time_since_epoch().count(), zone_);
    // For 22:30 UTC in a zone two hours ahead, inZone reads 00:30 of the next day, and wallClock
    // carries that date and time labelled as UTC.
    const QDateTime wallClock(inZone.date(), inZone.time(), Qt::UTC);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(12);

    picker_ = new QDateTimeEdit(this);
    picker_->setTimeSpec(Qt::UTC);
    picker_->setMinimumDate(QDate(1, 1, 1));
    picker_->setFont(PropertyGridStyle::valueFont());
    switch (editor.mode) {
    case PropertyNode::DateTimeMode::date: picker_->setDisplayFormat(QStringLiteral("dd.MM.yyyy")); break;
    case PropertyNode::DateTimeMode::time: picker_->setDisplayFormat(QStringLiteral("HH:mm:ss")); break;
    case PropertyNode::DateTimeMode::dateTime:
        picker_->setDisplayFormat(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
        break;
    }
    picker_->setDateTime(wallClock);

    if (editor.mode != PropertyNode::DateTimeMode::time) {
        calendar_ = new QCalendarWidget(this);
        calendar_->setMinimumDate(QDate(1, 1, 1));
        calendar_->setSelectedDate(wallClock.date());
        layout->addWidget(calendar_);
        connect(picker_, &QDateTimeEdit::dateTimeChanged, this, [this] { syncCalendarFromPicker(); });
        connect(calendar_, &QCalendarWidget::selectionChanged, this, [this] { syncPickerFromCalendar(); });
    }
    layout->addWidget(picker_);
}

void DateTimePopup::syncCalendarFromPicker() {
    // setSelectedDate fires the calendar's signal, which calls the other sync; equal dates end the
    // exchange there.
    if (calendar_ && calendar_->selectedDate() != picker_->date())
        calendar_->setSelectedDate(picker_->date());
}

void DateTimePopup::syncPickerFromCalendar() {
    // A day chosen in the calendar keeps the time of day shown in the text picker.
    const QDate day = calendar_->selectedDate();
    if (day.isValid() && day != picker_->date())
        picker_->setDateTime(QDateTime(day, picker_->time(), Qt::UTC));
}

std::chrono::sys_seconds DateTimePopup::pickedDate() const {
    const QDateTime shown = picker_->dateTime();
    // Reverses the constructor's relabelling: the shown date and time are read as wall clock in
    // zone_.
    const QDateTime inZone(shown.date(), shown.time(), zone_);
    return std::chrono::sys_seconds{std::chrono::seconds{inZone.toSecsSinceEpoch()}};
}

void DateTimePopup::showBelow(const QPoint& globalPosition) {
    adjustSize();
    move(globalPosition);
    show();
    picker_->setFocus();
}

void DateTimePopup::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    // A widget can be hidden more than once; the flag, set before the callback runs, limits it to
    // one commit.
    if (closed_)
        return;
    closed_ = true;
    const auto picked = pickedDate();
    if (picked != initial_ && onCommit)
        onCommit(picked);
}

} // namespace kx
