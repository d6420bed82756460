#pragma once

#include "settings/uSettings.h"

#include <QProcess>
#include <QTemporaryDir>

// The local FTP server of tests/support/ftp_server.py, on 127.0.0.1 and a free port, serving a
// fresh temporary folder. Accounts (password "secret"): velbrook (full rights), reader (uploads
// refused), breaker (connection closed in the middle of an upload), sleeper (STOR never answered).
class TFtpTestServer
{
public:
    TFtpTestServer();
    ~TFtpTestServer();
    TFtpTestServer(const TFtpTestServer&) = delete;
    TFtpTestServer& operator=(const TFtpTestServer&) = delete;

    // Starts the server and waits for its port; false (with a warning) when it could not start.
    bool Start();
    quint16 Port() const { return port; }
    // The folder the accounts log in to.
    QString Root() const { return root.path(); }

    // Settings whose shares go to this server's account, into `folder`, with a public path no
    // server answers.
    TSettingsFields ShareSettings(const QString& folder = QString()) const;

    // A port of 127.0.0.1 on which nobody listens (for a refused connection).
    static quint16 UnusedPort();

private:
    QTemporaryDir root;
    QProcess process;
    quint16 port = 0;
};
