#pragma once

#include <QCursor>
#include <QGuiApplication>

// The hourglass while a command works; the previous cursor comes back however it ends.
class TBusyCursor
{
public:
    TBusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TBusyCursor() { Restore(); }
    // Gives the cursor back early, before a message is shown.
    void Restore()
    {
        if (active)
            QGuiApplication::restoreOverrideCursor();
        active = false;
    }
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;

private:
    bool active = true;
};
