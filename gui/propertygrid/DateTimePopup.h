#pragma once

#include "propertygrid/PropertyNode.h"

#include <QFrame>
#include <QTimeZone>

#include <chrono>
#include <functional>

class QCalendarWidget;
class QDateTimeEdit;

namespace kx {

// The date editor of a row: a text picker for the edited parts and, unless
// only a time is edited, a calendar. Closing it in any way commits the
// picked date when it differs from the starting one; there is no cancel.
class DateTimePopup : public QFrame {
    Q_OBJECT
public:
    DateTimePopup(const PropertyNode::DateTimeEditor& editor, QWidget* parent);

    std::function<void(std::chrono::sys_seconds)> onCommit;

    void showBelow(const QPoint& globalPosition);

    // The date shown by the text picker, read in the editor's zone.
    std::chrono::sys_seconds pickedDate() const;
    QDateTimeEdit* picker() const { return picker_; }
    QCalendarWidget* calendar() const { return calendar_; }

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void syncCalendarFromPicker();
    void syncPickerFromCalendar();

    std::chrono::sys_seconds initial_;
    QTimeZone zone_;
    QDateTimeEdit* picker_ = nullptr;
    QCalendarWidget* calendar_ = nullptr;
    bool closed_ = false;
};

} // namespace kx
