/*
 * Judges the whole text after each edit and never answers Intermediate, so a line edit refuses an
 * offending keystroke at once.
 */
#include "propertygrid/NumericInputValidator.h"

namespace kx {

bool NumericInputValidator::isAcceptable(const QString& text) {
    const auto isDigit = [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); };
    bool allDigits = true;
    for (QChar c : text)
        allDigits = allDigits && isDigit(c);
    if (allDigits)
        return true;
    const QString lower = text.toLower();
    if (!lower.startsWith(QLatin1String("0x")))
        return false;
    // A bare "0x" passes so that digits can follow; "0X1F" passes through lowercasing, "0x1G" does
    // not.
    for (QChar c : lower.mid(2)) {
        if (!isDigit(c) && !(c >= QLatin1Char('a') && c <= QLatin1Char('f')))
            return false;
    }
    return true;
}

QValidator::State NumericInputValidator::validate(QString& input, int&) const {
    return isAcceptable(input) ? Acceptable : Invalid;
}

} // namespace kx
