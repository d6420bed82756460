#pragma once

#include "core/uDialogs.h"

#include <QStringList>

// Records every message instead of showing it; Confirm answers with `answer`.
class TRecordingDialogs final : public IDialogs
{
public:
    TRecordingDialogs() { SetDialogs(this); }
    ~TRecordingDialogs() override { SetDialogs(nullptr); }
    void Information(const QString& text) override { informations << text; }
    bool Confirm(const QString& text) override
    {
        confirmations << text;
        return answer;
    }
    void Error(const QString& text) override { errors << text; }
    int Ask(const QString& text, const QStringList& buttons) override
    {
        questions << text;
        questionButtons = buttons;
        return choice;
    }

    QStringList informations, confirmations, errors, questions;
    QStringList questionButtons; // the buttons of the last question
    bool answer = true;
    int choice = 0; // Ask's answer: a button index, or -1 for the dialog's close box
};
