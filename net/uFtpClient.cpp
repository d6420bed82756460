#include "net/uFtpClient.h"

#include "net/uLocalFile.h"
#include "net/uRemoteName.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QUrl>

namespace {
QString Tr(const char* text)
{
    return QCoreApplication::translate("TFtpClient", text);
}

// A host key as OpenSSH shows it: "SHA256:" and the unpadded Base64 of the key's SHA-256.
QString SshFingerprint(const curl_khkey* key)
{
    if (!key || !key->key)
        return QString();
    const QByteArray blob = key->len > 0 ? QByteArray(key->key, qsizetype(key->len))
                                         : QByteArray::fromBase64(QByteArray(key->key));
    return QStringLiteral("SHA256:") +
           QString::fromLatin1(QCryptographicHash::hash(blob, QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::OmitTrailingEquals));
}

int DebugText(CURL*, curl_infotype type, char* data, size_t size, void* log)
{
    if (type == CURLINFO_TEXT)
        static_cast<QByteArray*>(log)->append(data, qsizetype(size));
    return 0;
}
} // namespace

TFtpClient::TFtpClient(QObject* parent) : QObject(parent)
{
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("VELBROOK_TEST_FTP_READ_TIMEOUT", &ok);
    if (ok && seconds > 0)
        ReadTimeoutSeconds = seconds;
}

TFtpClient::~TFtpClient() = default;

TFtpProtocol TFtpClient::ProtocolNamed(const QString& name)
{
    if (name.compare(QLatin1String("ftps"), Qt::CaseInsensitive) == 0)
        return TFtpProtocol::Ftps;
    if (name.compare(QLatin1String("sftp"), Qt::CaseInsensitive) == 0)
        return TFtpProtocol::Sftp;
    return TFtpProtocol::Ftp;
}

TCurlTransfer& TFtpClient::Transfer()
{
    if (!transfer) {
        transfer = std::make_unique<TCurlTransfer>();
        connect(transfer.get(), &TCurlTransfer::Progress, this, &TFtpClient::Progress);
    }
    return *transfer;
}

QByteArray TFtpClient::Url(const QString& path) const
{
    // The remote name is sent as it stands: percent-encode it for the address, which libcurl
    // decodes again. FTP lets STOR carry the whole path (no change of folder); SFTP paths are
    // absolute, and "/~/" starts one in the login folder as FTP's relative names do.
    const QByteArray server = QUrl::toAce(Host) + ':' + QByteArray::number(Port);
    const QByteArray encoded = QUrl::toPercentEncoding(path, "/");
    if (Protocol == TFtpProtocol::Sftp)
        return "sftp://" + server + (path.startsWith(QLatin1Char('/')) ? encoded : "/~/" + encoded);
    return "ftp://" + server + '/' + encoded;
}

// A path as an argument of an SFTP command, quoted. A relative path stays relative: the server
// takes it from the login folder, as the "/~/" of the address does.
QString TFtpClient::QuotedPath(const QString& path) const
{
    QString quoted = path;
    quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

void TFtpClient::SetCommands(CURLoption option, const QStringList& list)
{
    curl_slist* head = nullptr;
    for (const QString& command : list)
        head = curl_slist_append(head, command.toUtf8().constData());
    commands.reset(head);
    Transfer().SetOpt(option, head);
}

void TFtpClient::Prepare(const QString& path)
{
    TCurlTransfer& t = Transfer();
    t.Reset();
    commands.reset();
    keyFault = TKeyFault::None;
    t.SetStallSeconds(ReadTimeoutSeconds);
    t.SetOpt(CURLOPT_URL, Url(path).constData());
    t.SetOpt(CURLOPT_IPRESOLVE, long(CURL_IPRESOLVE_V4));
    t.SetOpt(CURLOPT_SERVER_RESPONSE_TIMEOUT, long(ReadTimeoutSeconds));
    t.SetOpt(CURLOPT_USERNAME, Username.toUtf8().constData());
    // The folder goes to the server as the user wrote it: "../" is the server's to resolve, not
    // collapsed with the name before it into another path.
    t.SetOpt(CURLOPT_PATH_AS_IS, 1L);
    if (Protocol == TFtpProtocol::Sftp) {
        t.SetOpt(CURLOPT_PROTOCOLS_STR, "sftp");
        if (KeyFile.isEmpty()) {
            t.SetOpt(CURLOPT_SSH_AUTH_TYPES, long(CURLSSH_AUTH_PASSWORD | CURLSSH_AUTH_KEYBOARD));
            t.SetOpt(CURLOPT_PASSWORD, Password.toUtf8().constData());
        } else {
            // Only the key: its passphrase is never offered to the server as a password.
            t.SetOpt(CURLOPT_SSH_AUTH_TYPES, long(CURLSSH_AUTH_PUBLICKEY));
            t.SetOpt(CURLOPT_SSH_PRIVATE_KEYFILE, QFile::encodeName(KeyFile).constData());
            t.SetOpt(CURLOPT_SSH_PUBLIC_KEYFILE, ""); // derived from the private key
            t.SetOpt(CURLOPT_KEYPASSWD, Password.toUtf8().constData());
        }
        t.SetOpt(CURLOPT_SSH_KNOWNHOSTS, QFile::encodeName(KnownHosts()).constData());
        t.SetOpt(CURLOPT_SSH_KEYFUNCTION, &TFtpClient::HostKeyCallback);
        t.SetOpt(CURLOPT_SSH_KEYDATA, this);
        return;
    }
    t.SetOpt(CURLOPT_PROTOCOLS_STR, "ftp");
    t.SetOpt(CURLOPT_PASSWORD, Password.toUtf8().constData());
    t.SetOpt(CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_NOCWD));
    t.SetOpt(CURLOPT_FTP_USE_EPSV, 1L);
    t.SetOpt(CURLOPT_TRANSFERTEXT, 0L);
    if (Protocol == TFtpProtocol::Ftp) {
        t.SetOpt(CURLOPT_USE_SSL, long(CURLUSESSL_NONE));
        return;
    }
    t.SetOpt(CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
    // TLS 1.2: with TLS 1.3 the common vsftpd 3.0.3 breaks the second data connection of a
    // login (426, or "session reuse required"), for curl's own tool as well.
    t.SetOpt(CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2 | CURL_SSLVERSION_MAX_TLSv1_2));
    if (!Fingerprint.isEmpty()) {
        // The user trusts this one key, whoever signed its certificate.
        t.SetOpt(CURLOPT_SSL_VERIFYPEER, 0L);
        t.SetOpt(CURLOPT_SSL_VERIFYHOST, 0L);
        t.SetOpt(CURLOPT_PINNEDPUBLICKEY, Fingerprint.toUtf8().constData());
    }
}

int TFtpClient::HostKeyCallback(CURL*, const curl_khkey* known, const curl_khkey* found, curl_khmatch match,
                                void* self)
{
    auto* c = static_cast<TFtpClient*>(self);
    if (match == CURLKHMATCH_OK)
        return CURLKHSTAT_FINE;
    c->keySeen = SshFingerprint(found);
    if (match == CURLKHMATCH_MISMATCH) {
        c->keyFault = TKeyFault::Changed;
        c->keyExpected = SshFingerprint(known);
        return CURLKHSTAT_REJECT;
    }
    // Not in known_hosts: the key the user trusted, if any.
    if (!c->HostKey.isEmpty() && c->HostKey == c->keySeen)
        return CURLKHSTAT_FINE;
    c->keyFault = c->HostKey.isEmpty() ? TKeyFault::Unknown : TKeyFault::Changed;
    c->keyExpected = c->HostKey;
    return CURLKHSTAT_REJECT;
}

void TFtpClient::ThrowCertificateFault(const QString& reason, CURLcode result)
{
    // A connection of its own that carries no account: it takes the certificate and stops at
    // a pin that matches no key, before the login.
    TCurlTransfer probe;
    probe.SetStallSeconds(ReadTimeoutSeconds);
    QByteArray log;
    probe.SetOpt(CURLOPT_URL, Url(QString()).constData());
    probe.SetOpt(CURLOPT_PROTOCOLS_STR, "ftp");
    probe.SetOpt(CURLOPT_IPRESOLVE, long(CURL_IPRESOLVE_V4));
    probe.SetOpt(CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
    probe.SetOpt(CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2 | CURL_SSLVERSION_MAX_TLSv1_2));
    probe.SetOpt(CURLOPT_SSL_VERIFYPEER, 0L);
    probe.SetOpt(CURLOPT_SSL_VERIFYHOST, 0L);
    probe.SetOpt(CURLOPT_PINNEDPUBLICKEY, "sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
    probe.SetOpt(CURLOPT_CERTINFO, 1L);
    probe.SetOpt(CURLOPT_NOBODY, 1L);
    probe.SetOpt(CURLOPT_VERBOSE, 1L);
    probe.SetOpt(CURLOPT_DEBUGFUNCTION, &DebugText);
    probe.SetOpt(CURLOPT_DEBUGDATA, &log);
    probe.TryPerform();

    // libcurl tells the key it compared in the pin's own form.
    const QRegularExpressionMatch pin =
        QRegularExpression(QStringLiteral("public key hash: (sha256//[A-Za-z0-9+/=]+)"))
            .match(QString::fromLatin1(log));
    QString certificate;
    curl_certinfo* info = nullptr;
    if (curl_easy_getinfo(probe.Handle(), CURLINFO_CERTINFO, &info) == CURLE_OK && info &&
        info->num_of_certs > 0)
        for (const curl_slist* item = info->certinfo[0]; item; item = item->next) {
            const QByteArray field(item->data);
            if (!field.startsWith("Cert:"))
                continue;
            QByteArray base64;
            for (const QByteArray& line : field.mid(5).split('\n'))
                if (!line.startsWith("-----"))
                    base64 += line.trimmed();
            certificate = QString::fromLatin1(
                QCryptographicHash::hash(QByteArray::fromBase64(base64), QCryptographicHash::Sha256)
                    .toHex(':')
                    .toUpper());
        }
    if (!pin.hasMatch() || certificate.isEmpty())
        throw ENetError(reason);
    if (result == CURLE_SSL_PINNEDPUBKEYNOTMATCH)
        throw ENetError(Tr("WARNING: the key of the server %1 has changed since you trusted "
                           "it.\r\n\r\nTrusted key: %2\r\n"
                           "Key received: %3\r\nCertificate SHA-256 fingerprint: %4\r\n\r\nThe connection "
                           "was refused and "
                           "nothing was sent. Someone may be intercepting it. If the server's certificate "
                           "really changed, "
                           "enter the server again in the Parameters.")
                            .arg(Host, Fingerprint, pin.captured(1), certificate),
                        TNetFault::Trust);
    throw EUntrustedServer(Tr("The certificate of the server %1 could not be verified:\r\n%2\r\n\r\n"
                              "Certificate SHA-256 fingerprint:\r\n%3\r\n\r\nDo you trust this certificate? "
                              "Yes keeps its key and accepts only that key from now on.")
                               .arg(Host, reason, certificate),
                           pin.captured(1));
}

void TFtpClient::Run()
{
    TCurlTransfer& t = Transfer();
    const CURLcode result = t.TryPerform();
    if (result == CURLE_OK)
        return;
    if (keyFault == TKeyFault::Unknown)
        throw EUntrustedServer(Tr("The host key of the server %1 is not known.\r\n\r\n"
                                  "SHA-256 fingerprint:\r\n%2\r\n\r\nDo you trust this host key? "
                                  "Yes keeps it and accepts only that key from now on.")
                                   .arg(Host, keySeen),
                               keySeen);
    if (keyFault == TKeyFault::Changed)
        throw ENetError(
            Tr("WARNING: the host key of the server %1 has changed!\r\n\r\nExpected: %2\r\n"
               "Received: %3\r\n\r\nThe connection was refused and nothing was sent. Someone may be "
               "intercepting it. If the server's key really changed, correct your known_hosts file "
               "or enter the server again in the Parameters.")
                .arg(Host, keyExpected, keySeen),
            TNetFault::Trust);
    if (Protocol == TFtpProtocol::Ftps &&
        (result == CURLE_PEER_FAILED_VERIFICATION || result == CURLE_SSL_PINNEDPUBKEYNOTMATCH))
        ThrowCertificateFault(t.ErrorText(), result);
    // A refusal by the server is told in its own words.
    const QString reply = t.LastReply();
    const bool refused =
        reply.size() >= 3 && (reply.at(0) == QLatin1Char('4') || reply.at(0) == QLatin1Char('5'));
    // 530 is the refusal of the login (also of a command sent before it).
    if (refused && Protocol != TFtpProtocol::Sftp)
        throw ENetError(reply.mid(3).trimmed(),
                        reply.startsWith(QLatin1String("530")) || result == CURLE_LOGIN_DENIED
                            ? TNetFault::Login
                            : TNetFault::Refused);
    if (result == CURLE_LOGIN_DENIED)
        throw ENetError(
            Tr("The server refused the login: check the user name, the password or the key file (%1).")
                .arg(t.ErrorText()),
            TNetFault::Login);
    if (result == CURLE_REMOTE_ACCESS_DENIED)
        throw ENetError(Tr("The server refused access to the file (%1).").arg(t.ErrorText()),
                        TNetFault::Refused);
    // An SFTP write the server refuses (its disk is full, say) and a cut connection both come
    // back as an SSH-layer error, without the server's reason.
    curl_off_t sent = 0;
    curl_easy_getinfo(t.Handle(), CURLINFO_SIZE_UPLOAD_T, &sent);
    if (result == CURLE_SSH && sent > 0)
        throw ENetError(Tr("The SFTP server ended the upload: the connection was cut, or the server could "
                           "not write the file (its disk may be full) (%1).")
                            .arg(t.ErrorText()),
                        TNetFault::Refused);
    if (result == CURLE_SEND_ERROR || result == CURLE_RECV_ERROR || result == CURLE_GOT_NOTHING ||
        result == CURLE_SSH)
        throw ENetError(Tr("The server closed the connection (%1).").arg(t.ErrorText()), TNetFault::Cut);
    throw ENetError(t.ErrorText(), t.Fault());
}

QString TFtpClient::KnownHosts() const
{
    return KnownHostsFile.isEmpty() ? QDir::homePath() + QStringLiteral("/.ssh/known_hosts") : KnownHostsFile;
}

void TFtpClient::Connect()
{
    if (Host.trimmed().isEmpty())
        throw ENetError(Tr("No FTP server is set: enter the server's name in the Parameters."),
                        TNetFault::NoServer);
    if (!TRemoteName::CanBeSent(Host))
        throw ENetError(
            Tr("The FTP server name holds a line break or a null character. Correct it in the Parameters."));
    if (!TRemoteName::CanBeSent(Username))
        throw ENetError(
            Tr("The FTP user name holds a line break or a null character. Correct it in the Parameters."));
    if (!TRemoteName::CanBeSent(Password))
        throw ENetError(
            Tr("The FTP password holds a line break or a null character. Correct it in the Parameters."));
    // The network library reads these files by itself, where nothing could stop it.
    if (Protocol == TFtpProtocol::Sftp) {
        if (!KeyFile.isEmpty())
            if (const QString fault = TLocalFile::KeyFault(KeyFile); !fault.isEmpty())
                throw ENetError(fault);
        if (const QString fault = TLocalFile::Fault(TLocalFile::TKind::KnownHosts, KnownHosts(), true);
            !fault.isEmpty())
            throw ENetError(fault);
    }
    aborted = false;
    Prepare(QString());
    // Logs in and transfers nothing; the connection stays open for the uploads.
    Transfer().SetOpt(CURLOPT_NOBODY, 1L);
    Run();
    connected = true;
}

void TFtpClient::Put(const QString& localFile, const QString& remoteName)
{
    TRemoteName::Check(remoteName);
    Prepare(remoteName);
    const qint64 size = Transfer().SetUploadFile(localFile);
    // The size is known before the server accepts the upload; the library tells it only later.
    emit Progress(0, size);
    Run();
}

void TFtpClient::Publish(const QList<TUpload>& files)
{
    QStringList renames, temporary;
    for (qsizetype i = files.size() - 1; i >= 0; --i) {
        const QString& remote = files.at(i).Remote;
        TRemoteName::Check(remote);
        const QString part = remote + QStringLiteral(".part");
        temporary.prepend(part);
        if (Protocol == TFtpProtocol::Sftp)
            renames << QStringLiteral("rename %1 %2").arg(QuotedPath(part), QuotedPath(remote));
        else
            renames << QStringLiteral("RNFR ") + part << QStringLiteral("RNTO ") + remote;
    }
    try {
        for (qsizetype i = 0; i < files.size(); ++i) {
            // Stopped between two files.
            if (aborted)
                throw ENetError(Tr("Operation aborted"), TNetFault::Aborted);
            Prepare(temporary.at(i));
            const qint64 size = Transfer().SetUploadFile(files.at(i).Local);
            if (i == files.size() - 1)
                SetCommands(CURLOPT_POSTQUOTE, renames);
            emit Progress(0, size);
            Run();
        }
    } catch (const ENetError&) {
        RemoveQuietly(temporary);
        throw;
    }
}

void TFtpClient::RemoveQuietly(const QStringList& remoteNames)
{
    QStringList list;
    // "*": a command that fails does not end the others. A name that would carry a command of
    // its own is never sent.
    for (const QString& name : remoteNames)
        if (TRemoteName::CanBeSent(name))
            list << (Protocol == TFtpProtocol::Sftp ? QStringLiteral("*rm ") + QuotedPath(name)
                                                    : QStringLiteral("*DELE ") + name);
    if (list.isEmpty())
        return;
    Prepare(QString());
    TCurlTransfer& t = Transfer();
    // A server that no longer answers does not hold the end of the share for long.
    t.SetStallSeconds(qMin(ReadTimeoutSeconds, 10));
    t.SetOpt(CURLOPT_SERVER_RESPONSE_TIMEOUT, long(qMin(ReadTimeoutSeconds, 10)));
    t.SetOpt(CURLOPT_NOBODY, 1L);
    SetCommands(CURLOPT_QUOTE, list);
    t.TryPerform();
}

void TFtpClient::Abort()
{
    aborted = true;
    if (transfer)
        transfer->Abort();
}

void TFtpClient::Disconnect()
{
    // Closing the handle closes its connection.
    transfer.reset();
    connected = false;
}
