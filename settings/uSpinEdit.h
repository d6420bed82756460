#pragma once

#include <QSpinBox>

// A whole-number field that takes any number the user types and brings it within its bounds
// when it is read or left: a value above the maximum becomes the maximum, one below the minimum
// the minimum, and a text that is no number reads as the minimum. (A plain spin box refuses the
// key that would leave the range, so typing 70000 where 65535 is the most gave 7000.)
class TSpinEdit : public QSpinBox
{
    Q_OBJECT
public:
    using QSpinBox::QSpinBox;

protected:
    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;
    int valueFromText(const QString& text) const override;

private:
    // The text without the field's prefix and suffix.
    QString Number(QString text) const;
};
