#include "settings/uSpinEdit.h"

#include <QRegularExpression>

QValidator::State TSpinEdit::validate(QString& input, int&) const
{
    bool number = false;
    const qlonglong value = input.trimmed().toLongLong(&number);
    return number && value >= minimum() && value <= maximum() ? QValidator::Acceptable
                                                              : QValidator::Intermediate;
}

void TSpinEdit::fixup(QString& input) const
{
    input = QString::number(valueFromText(input));
}

int TSpinEdit::valueFromText(const QString& text) const
{
    bool number = false;
    const qlonglong value = text.trimmed().toLongLong(&number);
    if (!number) {
        // Digits too many for any integer still name a side; anything else is no number.
        static const QRegularExpression digits(QStringLiteral("^\\s*[-+]?\\d+\\s*$"));
        if (!digits.match(text).hasMatch())
            return minimum();
        return text.trimmed().startsWith(QLatin1Char('-')) ? minimum() : maximum();
    }
    return int(qBound(qlonglong(minimum()), value, qlonglong(maximum())));
}
