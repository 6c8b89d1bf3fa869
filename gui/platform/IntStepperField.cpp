/*
 * Edits one integer that stays with its owner: value_ reads it, setValue_ writes it, and the
 * widget keeps only text, a range and flags. Typed text goes through commit and the arrow buttons
 * through stepBy; both bring the number into the range, write it only if it changed, and end in
 * refresh, which reads the owner again. So the field shows what the owner really holds, even if it
 * altered or refused the new number. hasPendingEdit_ tells the focus handling whether the user
 * typed something not yet committed.
 */
#include "platform/IntStepperField.h"

#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace kx {
namespace {

constexpr int flashPhaseMs = 120;
constexpr int flashPulses = 3;

} // namespace

IntStepperField::IntStepperField(const QString& title, std::function<std::int64_t()> value,
                                 std::function<void(std::int64_t)> setValue, Options options, QWidget* parent)
    : QWidget(parent), value_(std::move(value)), setValue_(std::move(setValue)), options_(std::move(options)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* caption = new QLabel(title, this);
    QFont small = caption->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    caption->setFont(small);
    caption->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(caption);
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    field_ = new QLineEdit(this);
    field_->setFixedWidth(options_.fieldWidth);
    if (options_.monospaced) field_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    field_->installEventFilter(this);
    // textEdited fires for user edits only, so the setText in refresh does not mark an edit as
    // pending.
    connect(field_, &QLineEdit::textEdited, this, [this] { hasPendingEdit_ = true; });
    connect(field_, &QLineEdit::returnPressed, this, &IntStepperField::commit);
    row->addWidget(field_);
    auto* buttons = new QVBoxLayout;
    buttons->setSpacing(0);
    up_ = new QToolButton(this);
    up_->setArrowType(Qt::UpArrow);
    down_ = new QToolButton(this);
    down_->setArrowType(Qt::DownArrow);
    for (QToolButton* b : {up_, down_}) {
        b->setFixedSize(16, 11);
        // A held button emits clicked repeatedly, so each repeat is a full stepBy with its own
        // write to the owner.
        b->setAutoRepeat(true);
        buttons->addWidget(b);
    }
    connect(up_, &QToolButton::clicked, this, [this] { stepBy(1); });
    connect(down_, &QToolButton::clicked, this, [this] { stepBy(-1); });
    row->addLayout(buttons);
    column->addLayout(row);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Calls value_ already during construction, so the owner's number must be readable by then.
    refresh();
}

// An upper bound below the lower one is raised to it, since std::clamp needs ordered bounds: (10,
// 5) becomes 10 to 10. The owner's value is left alone until the next commit or step.
void IntStepperField::setRange(std::int64_t lower, std::int64_t upper) {
    lower_ = lower;
    upper_ = std::max(lower, upper);
}

std::string IntStepperField::format(std::int64_t value, int radix, std::string_view prefix) {
    // Negating in unsigned arithmetic also works for INT64_MIN, whose magnitude 2^63 has no signed
    // counterpart.
    const std::uint64_t magnitude =
        value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    // Radix 2 needs the most digits, 64 for the magnitude 2^63. to_chars adds no terminator, so
    // the end pointer marks the length.
    char digits[64];
    const auto end = std::to_chars(digits, digits + sizeof digits, magnitude, radix).ptr;
    std::string text(prefix);
    // The sign follows the prefix, the order parse expects: -255 in radix 16 with "0x" gives
    // "0x-FF".
    if (value < 0) text.push_back('-');
    for (const char* c = digits; c != end; ++c) text.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(*c))));
    return text;
}

std::optional<std::int64_t> IntStepperField::parse(std::string_view text, int radix, std::string_view prefix) {
    auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    // The prefix goes before the sign is looked for, so "0x-ff" leaves "-ff", then "ff" with
    // negative set, and yields -255.
    if (!prefix.empty() && text.size() >= prefix.size() &&
        std::equal(prefix.begin(), prefix.end(), text.begin(),
                   [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); }))
        text.remove_prefix(prefix.size());
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // A lone prefix or sign is not a number.
    if (text.empty()) return std::nullopt;
    // Magnitudes up to 2^63 fit, so INT64_MIN parses too.
    std::uint64_t magnitude = 0;
    constexpr std::uint64_t limit = std::uint64_t(1) << 63;
    // from_chars stops at the first character that is no digit of the radix, so the end check is
    // what rejects "12z". A second sign fails too, as an unsigned target accepts none.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, radix);
    if (error != std::errc() || end != text.data() + text.size() || magnitude > limit) return std::nullopt;
    // 2^63 is valid only with a minus sign; the largest positive value is one less.
    if (!negative && magnitude == limit) return std::nullopt;
    return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

void IntStepperField::refresh() {
    field_->setText(QString::fromStdString(format(value_(), options_.radix, options_.displayPrefix)));
    hasPendingEdit_ = false;
}

void IntStepperField::commit() {
    // Cleared before setValue_ runs: if the owner's reaction takes the focus away, the event
    // filter finds no pending edit and does not commit a second time.
    hasPendingEdit_ = false;
    if (auto parsed = parse(field_->text().toStdString(), options_.radix, options_.displayPrefix)) {
        // With a range of 0 to 100, a typed 250 is written as 100.
        const std::int64_t clamped = std::clamp(*parsed, lower_, upper_);
        if (clamped != value_()) setValue_(clamped);
    }
    refresh();
}

// Steps from the owner's value, not from the typed text; the closing refresh drops an uncommitted
// edit.
void IntStepperField::stepBy(int direction) {
    const std::int64_t current = value_();
    std::int64_t next;
    // Comparing against the bound less one step avoids computing a sum that could overflow near
    // INT64_MAX; this relies on a step that is not negative. With upper 10, step 4 and current 8,
    // 8 > 6 holds, so next is 10.
    if (direction > 0) next = current > upper_ - options_.step ? upper_ : current + options_.step;
    else next = current < lower_ + options_.step ? lower_ : current - options_.step;
    // Matters when the owner's value lies outside the range: 50 stepped down by 4 gives 46, which
    // an upper bound of 10 turns into 10.
    next = std::clamp(next, lower_, upper_);
    if (next != current) setValue_(next);
    refresh();
}

// Only observes the focus changes; the event still reaches the field. Gaining focus picks up a
// value changed elsewhere, and losing it without an edit writes nothing.
bool IntStepperField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_) {
        if (event->type() == QEvent::FocusIn) {
            refresh();
        } else if (event->type() == QEvent::FocusOut && hasPendingEdit_) {
            commit();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void IntStepperField::flashRed() {
    // Each pulse is a pair of timers; sequences started close together overlap.
    auto setRed = [this](bool red) {
        flashing_ = red;
        QPalette p = field_->palette();
        // The normal colour comes from this widget's palette, because the field's own palette may
        // hold the red at that moment.
        p.setColor(QPalette::Text, red ? QColor(Qt::red) : palette().color(QPalette::Text));
        field_->setPalette(p);
    };
    // With 120 ms phases the text turns red at 0, 240 and 480 ms and back at 120, 360 and 600 ms.
    // Passing this as context cancels the remaining timers if the widget is destroyed.
    for (int i = 0; i < flashPulses; ++i) {
        QTimer::singleShot(2 * i * flashPhaseMs, this, [setRed] { setRed(true); });
        QTimer::singleShot((2 * i + 1) * flashPhaseMs, this, [setRed] { setRed(false); });
    }
}

} // namespace kx
