#pragma once

#include "core/uDialogs.h"

#include <QStringList>

// The message service while the program ends with nobody to answer (a signal, the end of the
// session): nothing may hold the end. Each message goes to standard error at once; once the
// window has gone, they are shown again in a box that closes by itself. A question is answered
// No without being asked.
class TEndReport final : public IDialogs
{
public:
    void Information(const QString& text) override { Keep(text); }
    bool Confirm(const QString& text) override;
    void Error(const QString& text) override { Keep(text); }
    int Ask(const QString& text, const QStringList& buttons) override;

    // The messages kept, translated.
    const QStringList& Messages() const { return messages; }
    // Shows the messages kept (if any) in one box, which closes after `ms` or by its button.
    void ShowBriefly(int ms) const;

private:
    void Keep(const QString& text);
    QStringList messages;
};
