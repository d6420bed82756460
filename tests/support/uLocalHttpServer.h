#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A local HTTP or HTTPS server for the tests (tests/support/httpserver.py), on 127.0.0.1 and a
// free port, stopped when this object goes. It serves the files of Root() and the fault routes
// the script lists (/status/404, /redirect?to=..., /stall, /big?bytes=..., /lying/<file>?length=...,
// /headers, cookies).
// For HTTPS it makes a test certificate authority with openssl first; the certificate names
// only 127.0.0.1. Clients trust it through CURL_CA_BUNDLE=CaBundle().
class TLocalHttpServer
{
public:
    enum TScheme { Http, Https };
    explicit TLocalHttpServer(TScheme scheme = Http);
    ~TLocalHttpServer();

    // Starts the server; false with ErrorText() when it cannot.
    bool Start();
    QString ErrorText() const { return error; }

    quint16 Port() const { return port; }
    // "http://127.0.0.1:<port>" + path (or https).
    QString Url(const QString& path) const;
    // The folder whose files are served.
    QString Root() const;
    // The PEM file of the test authority (HTTPS only).
    QString CaBundle() const;

private:
    bool MakeCertificates();
    bool RunOpenssl(const QStringList& arguments);

    TScheme scheme;
    QTemporaryDir work;
    QProcess process;
    quint16 port = 0;
    QString error;
};
