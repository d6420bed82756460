#pragma once

#include "app/uDialogs.h"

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

    QStringList informations, confirmations, errors;
    bool answer = true;
};
