#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGHUP and SIGINT into a close request on the event loop: the handler only
// writes the signal number to a socket pair, which a notifier reads on the main thread.
class TCloseSignals : public QObject
{
    Q_OBJECT
public:
    explicit TCloseSignals(QObject* parent = nullptr);
    ~TCloseSignals() override; // the signals' default handling comes back

    // False when the handlers could not be installed (the signals then end the program as usual).
    bool IsInstalled() const { return notifier != nullptr; }

signals:
    void CloseRequested(int signal);

private:
    void Read();
    QSocketNotifier* notifier = nullptr;
};
