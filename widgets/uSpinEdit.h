#pragma once

#include <QSpinBox>

// A whole-number field with the bounds of a classic spin edit:
// - setting a bound leaves the value as it stands;
// - a value set by the program, a step of the arrows or the wheel, and the value when the field
//   is left are brought within the bounds whenever the two differ (equal bounds hold any value);
// - the field takes any number the user types (a plain spin box refuses the key that would
//   leave the range, so typing 70000 where 65535 is the most gave 7000); a text that is no
//   number reads as the minimum.
// The bounds and the value are reached through this class: the spin box underneath keeps a
// range that holds both.
class TSpinEdit : public QSpinBox
{
    Q_OBJECT
    Q_PROPERTY(int minimum READ minimum WRITE setMinimum)
    Q_PROPERTY(int maximum READ maximum WRITE setMaximum)
public:
    explicit TSpinEdit(QWidget* parent = nullptr);

    int minimum() const { return iMin; }
    int maximum() const { return iMax; }
    void setMinimum(int min);
    void setMaximum(int max);
    void setRange(int min, int max);
    void setValue(int value);

    void stepBy(int steps) override;

protected:
    StepEnabled stepEnabled() const override;
    void focusOutEvent(QFocusEvent* event) override;
    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;
    int valueFromText(const QString& text) const override;

private:
    // The value brought within the bounds when they differ.
    int Bounded(qint64 value) const;
    // Gives the spin box underneath a range that holds the bounds and `value`, and the value.
    void Hold(int value);
    // The text without the field's prefix and suffix.
    QString Number(QString text) const;

    int iMin = 0;
    int iMax = 99;
};
