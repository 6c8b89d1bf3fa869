#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class QLineEdit;
class QLabel;
class QToolButton;

namespace kx {

// A caption above a text field and a stepper that edit one integer owned by
// the caller, shown in a radix with an optional prefix. Typed text is parsed
// on Return or when the field loses focus, clamped into the range, and
// written through setValue only when it differs; text that does not parse
// shows the old value again.
class IntStepperField final : public QWidget {
    Q_OBJECT
public:
    struct Options {
        int radix = 10;              // 2 ... 36
        std::string displayPrefix;   // "0x" or empty; optional when typing
        int fieldWidth = 70;
        bool monospaced = false;
        std::int64_t step = 1;
    };

    IntStepperField(const QString& title, std::function<std::int64_t()> value, std::function<void(std::int64_t)> setValue,
                    Options options, QWidget* parent = nullptr);

    void setRange(std::int64_t lower, std::int64_t upper);
    void setStep(std::int64_t step) { options_.step = step; }
    // Shows the owner's value again (it changed elsewhere); replaces what is
    // being typed.
    void refresh();
    // Three red pulses of 120 ms.
    void flashRed();
    bool isFlashingRed() const { return flashing_; }

    QLineEdit* lineEdit() const { return field_; }
    QToolButton* upButton() const { return up_; }
    QToolButton* downButton() const { return down_; }

    static std::string format(std::int64_t value, int radix, std::string_view prefix);
    // Spaces and tabs around the text are ignored and the prefix is optional
    // in any case; then an optional sign and digits of the radix.
    static std::optional<std::int64_t> parse(std::string_view text, int radix, std::string_view prefix);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void commit();
    void stepBy(int direction);

    std::function<std::int64_t()> value_;
    std::function<void(std::int64_t)> setValue_;
    Options options_;
    std::int64_t lower_ = INT64_MIN;
    std::int64_t upper_ = INT64_MAX;
    QLineEdit* field_ = nullptr;
    QToolButton* up_ = nullptr;
    QToolButton* down_ = nullptr;
    bool hasPendingEdit_ = false;
    bool flashing_ = false;
};

} // namespace kx
