#pragma once

#include <QValidator>

namespace kx {

// While a numeric field is edited: empty, decimal digits, or "0x" and hex digits.
class NumericInputValidator : public QValidator {
    Q_OBJECT
public:
    using QValidator::QValidator;

    static bool isAcceptable(const QString& text);
    State validate(QString& input, int& position) const override;
};

} // namespace kx
