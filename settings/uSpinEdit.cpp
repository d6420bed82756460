/*
 * Reads the field's text as a whole number once its prefix and suffix are stripped, and keeps any
 * typed text while editing: validate never rejects a keystroke, and the value is brought within
 * bounds only when fixup or valueFromText reads it.
 */
#include "settings/uSpinEdit.h"

#include <QRegularExpression>

QString TSpinEdit::Number(QString text) const
{
    if (!prefix().isEmpty() && text.startsWith(prefix()))
        text.remove(0, prefix().size());
    if (!suffix().isEmpty() && text.endsWith(suffix()))
        text.chop(suffix().size());
    return text.trimmed();
}

QValidator::State TSpinEdit::validate(QString& input, int&) const
{
    bool number = false;
    const qlonglong value = Number(input).toLongLong(&number);
    // Intermediate rather than Invalid keeps out-of-range text editable and lets fixup rewrite it
    // when the field is left.
    return number && value >= minimum() && value <= maximum() ? QValidator::Acceptable
                                                              : QValidator::Intermediate;
}

void TSpinEdit::fixup(QString& input) const
{
    input = prefix() + QString::number(valueFromText(Number(input))) + suffix();
}

int TSpinEdit::valueFromText(const QString& text) const
{
    const QString digits = Number(text);
    bool number = false;
    const qlonglong value = digits.toLongLong(&number);
    if (!number) {
        // Digits too many for any integer still name a side; anything else is no number.
        static const QRegularExpression whole(QStringLiteral("^[-+]?\\d+$"));
        if (!whole.match(digits).hasMatch())
            return minimum();
        // Any signed digit run that overflows qlonglong, such as "-99999999999999999999", picks
        // the nearer bound by its sign.
        return digits.startsWith(QLatin1Char('-')) ? minimum() : maximum();
    }
    // Compared as qlonglong, so 70000 with a maximum of 65535 reads 65535.
    return int(qBound(qlonglong(minimum()), value, qlonglong(maximum())));
}
