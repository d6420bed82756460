/*
 * Keeps its own bounds in iMin and iMax, while the QSpinBox underneath gets a range spanning both
 * bounds and the value, so the value may lie outside the bounds. Value and bound changes go
 * through Hold. setValue, stepBy and focusOutEvent clamp through Bounded first, while setRange
 * keeps the value. validate, fixup and valueFromText strip the prefix and suffix with Number and
 * parse 64-bit integers.
 */
#include "widgets/uSpinEdit.h"

#include <QRegularExpression>

#include <algorithm>
#include <climits>

TSpinEdit::TSpinEdit(QWidget* parent) : QSpinBox(parent)
{
    QSpinBox::setRange(iMin, iMax);
}

void TSpinEdit::setMinimum(int min)
{
    setRange(min, iMax);
}

void TSpinEdit::setMaximum(int max)
{
    setRange(iMin, max);
}

void TSpinEdit::setRange(int min, int max)
{
    iMin = min;
    iMax = max;
    // The current value is kept even outside the new bounds; Hold only widens the base range for
    // it.
    Hold(value());
}

void TSpinEdit::setValue(int value)
{
    Hold(Bounded(value));
}

int TSpinEdit::Bounded(qint64 value) const
{
    // Equal bounds mean no bounds: with 5..5, the value 70000 stays 70000.
    if (iMin != iMax) {
        if (value < iMin)
            return iMin;
        if (value > iMax)
            return iMax;
    }
    return int(std::clamp<qint64>(value, INT_MIN, INT_MAX));
}

void TSpinEdit::Hold(int value)
{
    // Wide enough for the old value and the new one while it changes, so that the change is
    // one step (one change notice), then as wide as the bounds and the value.
    const int old = QSpinBox::value();
    // Example: bounds 0..10, old value 50, new value 5: range 0..50, value 5, then range 0..10.
    // Narrowing first would clamp 50 to 10 and emit two changes.
    QSpinBox::setRange(std::min({iMin, iMax, old, value}), std::max({iMin, iMax, old, value}));
    QSpinBox::setValue(value);
    QSpinBox::setRange(std::min({iMin, iMax, value}), std::max({iMin, iMax, value}));
}

void TSpinEdit::stepBy(int steps)
{
    // Commits the typed text so the step starts from what is shown.
    interpretText();
    // The 64-bit sum keeps INT_MAX plus a step from overflowing before Bounded clamps it.
    setValue(Bounded(qint64(value()) + qint64(steps) * singleStep()));
    selectAll();
}

QAbstractSpinBox::StepEnabled TSpinEdit::stepEnabled() const
{
    if (isReadOnly())
        return StepNone;
    // Equal bounds allow any value, so both arrows stay enabled.
    if (iMin == iMax)
        return StepUpEnabled | StepDownEnabled;
    StepEnabled enabled = StepNone;
    if (value() < iMax)
        enabled |= StepUpEnabled;
    if (value() > iMin)
        enabled |= StepDownEnabled;
    return enabled;
}

void TSpinEdit::focusOutEvent(QFocusEvent* event)
{
    QSpinBox::focusOutEvent(event);
    // Only an out-of-bounds value is reset, so leaving the field otherwise changes nothing.
    if (Bounded(value()) != value())
        setValue(value());
}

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
    // A number outside the bounds is Intermediate, so typing continues and fixup clamps it later.
    return number && Bounded(value) == value ? QValidator::Acceptable : QValidator::Intermediate;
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
        // Example: a string of twenty nines fails toLongLong but matches, giving the maximum; a
        // lone "-" gives the minimum.
        if (!whole.match(digits).hasMatch())
            return minimum();
        return digits.startsWith(QLatin1Char('-')) ? minimum() : maximum();
    }
    return Bounded(value);
}
