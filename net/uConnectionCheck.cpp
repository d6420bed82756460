/*
 * Runs the connection test as a fixed sequence: Run checks the folder, Connect logs in,
 * UploadAndFetch writes a uniquely named probe file, uploads it over Ftp and reads it back over
 * HTTP, and Run then removes the probe and disconnects. Each outcome is reported through Step with
 * a success flag, and failure records the stage that stopped the run. Cancel may come at any point
 * during a run: it sets cancelled, which picks the messages, and aborts the FTP client and the
 * HTTP transfer that fetch points to while one exists.
 */
#include "net/uConnectionCheck.h"

#include "net/uHttpClient.h"
#include "net/uRemoteName.h"

#include <QDir>
#include <QFile>
#include <QTemporaryFile>
#include <QUuid>

TConnectionCheck::TConnectionCheck(QObject* parent) : QObject(parent) {}

// fetch is only non-null between the start and the end of UploadAndFetch's HTTP fetch, so outside
// it only the FTP side is aborted.
void TConnectionCheck::Cancel()
{
    cancelled = true;
    Ftp.Abort();
    if (fetch)
        fetch->Abort();
}

bool TConnectionCheck::Connect(const std::function<bool(const EUntrustedServer&)>& trust)
{
    // Loops until a login succeeds or fails: a trusted EUntrustedServer stores its pin in HostKey
    // for SFTP and in Fingerprint otherwise, then connects again, so a server that then shows yet
    // another pin is asked about again.
    for (;;) {
        try {
            Ftp.Connect();
            emit Step(tr("Logged in to %1 as %2.").arg(Ftp.Host, Ftp.Username), true);
            return true;
        } catch (const EUntrustedServer& e) {
            if (!trust(e)) {
                emit Step(tr("The server was not trusted: nothing was sent."), false);
                return false;
            }
            (Ftp.Protocol == TFtpProtocol::Sftp ? Ftp.HostKey : Ftp.Fingerprint) = e.Pin;
        } catch (const ENetError& e) {
            // A cancel ends the connect as a network error too, so cancelled decides which message
            // is shown.
            emit Step(cancelled ? tr("Cancelled.") : tr("Could not log in: %1").arg(e.Text()), false);
            return false;
        }
    }
}

bool TConnectionCheck::UploadAndFetch(const QString& name)
{
    const QByteArray probe = "Velbrook connection test " + name.toUtf8() + '\n';
    // QTemporaryFile replaces the XXXXXX with a unique suffix and removes the file when local goes
    // out of scope, after the upload has read it.
    QTemporaryFile local(QDir::tempPath() + QStringLiteral("/velbrook-probe-XXXXXX"));
    if (!local.open() || local.write(probe) != probe.size() || !local.flush()) {
        emit Step(tr("Could not write the test file: %1").arg(local.errorString()), false);
        return false;
    }
    // The exact path the probe went to: a folder without a final "/" is glued to the name.
    const QString where = Folder + name;
    try {
        Ftp.Put(local.fileName(), Folder + name);
        emit Step(tr("Uploaded to %1").arg(where), true);
    } catch (const ENetError& e) {
        emit Step(cancelled ? tr("Cancelled.") : tr("Could not upload to %1: %2").arg(where, e.Text()),
                  false);
        return false;
    }

    THttpClient http;
    TCurlTransfer transfer;
    transfer.SetStallSeconds(Ftp.ReadTimeoutSeconds);
    fetch = &transfer;
    bool same = false;
    try {
        // The whole body must equal probe byte for byte; a server that answers with another page
        // makes a failed step, not an error.
        same = http.Get(HttpPath + name, transfer) == probe;
        emit Step(same ? tr("The public address gave the file back: %1").arg(HttpPath + name)
                       : tr("The public address answered with other content: check that the HTTP path shows "
                            "the FTP folder"),
                  same);
    } catch (const ENetError& e) {
        if (cancelled)
            emit Step(tr("Cancelled."), false);
        else if (!transfer.StatusLine().isEmpty())
            emit Step(tr("The public address answered %1: check the HTTP path")
                          .arg(transfer.StatusLine().section(QLatin1Char(' '), 1)),
                      false);
        else
            emit Step(tr("The public address could not be reached: %1").arg(e.Text()), false);
    }
    // Cleared before transfer goes out of scope, so a later Cancel does not reach it.
    fetch = nullptr;
    return same;
}

bool TConnectionCheck::Run(const std::function<bool(const EUntrustedServer&)>& trust)
{
    cancelled = false;
    failure = TFailure::None;
    // The probe's name and its removal carry the folder: one that would smuggle commands of its
    // own to the server is refused before connecting, as the share refuses it.
    if (const QString fault = TRemoteName::FolderFault(Folder); !fault.isEmpty()) {
        emit Step(fault, false);
        failure = TFailure::Transfer;
        return false;
    }
    if (!Connect(trust)) {
        failure = TFailure::Login;
        return false;
    }
    const QString name =
        QStringLiteral("velbrook-test-%1.txt").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    const bool passed = UploadAndFetch(name);
    if (!passed)
        failure = TFailure::Transfer;
    // The probe goes, whatever the outcome (it may not exist after a failed upload).
    const bool wasCancelled = cancelled;
    Ftp.RemoveQuietly({Folder + name});
    if (!wasCancelled)
        emit Step(tr("Removed the test file."), true);
    Ftp.Disconnect();
    // A cancel that came after every step passed still makes the run fail.
    return passed && !wasCancelled;
}
