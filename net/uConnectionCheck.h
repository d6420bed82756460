#pragma once

#include "net/uFtpClient.h"

#include <QObject>
#include <QString>

#include <functional>

// The connection test of the Parameters dialog: with the account as typed, it connects and logs
// in, uploads a small probe file to the folder, fetches it back through the public HTTP path and
// compares the bytes, then removes it. Each step is told in plain words through Step(). The
// transfers run while the event loop keeps serving the windows; Cancel() stops them.
class TConnectionCheck : public QObject
{
    Q_OBJECT
public:
    explicit TConnectionCheck(QObject* parent = nullptr);

    // The client to check, set up by the caller; its pins change when the user trusts a server.
    TFtpClient Ftp;
    QString Folder;
    QString HttpPath;

    // Runs every step; true when all of them passed. An unknown server is trusted when `trust`
    // answers true to its question (the pin is then in Ftp's Fingerprint or HostKey). A folder
    // that cannot be sent (see TRemoteName) fails the run before anything is connected.
    bool Run(const std::function<bool(const EUntrustedServer& question)>& trust);
    void Cancel();

    // Where a run that did not pass stopped: at the login (the server, the account, its trust)
    // or later (the folder, the upload, the public address).
    enum class TFailure { None, Login, Transfer };
    TFailure Failure() const { return failure; }

signals:
    void Step(const QString& text, bool ok);

private:
    bool Connect(const std::function<bool(const EUntrustedServer&)>& trust);
    bool UploadAndFetch(const QString& name);

    TCurlTransfer* fetch = nullptr;
    bool cancelled = false;
    TFailure failure = TFailure::None;
};
