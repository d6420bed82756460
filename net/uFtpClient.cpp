#include "net/uFtpClient.h"

#include <QCoreApplication>
#include <QFile>
#include <QUrl>

namespace {
QString Tr(const char* text)
{
    return QCoreApplication::translate("TFtpClient", text);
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

TCurlTransfer& TFtpClient::Transfer()
{
    if (!transfer) {
        transfer = std::make_unique<TCurlTransfer>();
        connect(transfer.get(), &TCurlTransfer::Progress, this, &TFtpClient::Progress);
    }
    return *transfer;
}

void TFtpClient::Prepare(const QString& path)
{
    TCurlTransfer& t = Transfer();
    t.Reset();
    t.SetStallSeconds(ReadTimeoutSeconds);
    // The remote name is sent as it stands: percent-encode it for the address, which libcurl
    // decodes again, and let STOR carry the whole path (no change of folder).
    const QByteArray url = "ftp://" + QUrl::toAce(Host) + ':' + QByteArray::number(Port) + '/' +
                           QUrl::toPercentEncoding(path, "/");
    t.SetOpt(CURLOPT_URL, url.constData());
    t.SetOpt(CURLOPT_PROTOCOLS_STR, "ftp");
    t.SetOpt(CURLOPT_USE_SSL, long(CURLUSESSL_NONE));
    t.SetOpt(CURLOPT_IPRESOLVE, long(CURL_IPRESOLVE_V4));
    t.SetOpt(CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_NOCWD));
    t.SetOpt(CURLOPT_FTP_USE_EPSV, 1L);
    t.SetOpt(CURLOPT_TRANSFERTEXT, 0L);
    t.SetOpt(CURLOPT_SERVER_RESPONSE_TIMEOUT, long(ReadTimeoutSeconds));
    t.SetOpt(CURLOPT_USERNAME, Username.toUtf8().constData());
    t.SetOpt(CURLOPT_PASSWORD, Password.toUtf8().constData());
}

void TFtpClient::Run()
{
    TCurlTransfer& t = Transfer();
    const CURLcode result = t.TryPerform();
    if (result == CURLE_OK)
        return;
    // A refusal by the server is told in its own words.
    const QString reply = t.LastReply();
    const bool refused =
        reply.size() >= 3 && (reply.at(0) == QLatin1Char('4') || reply.at(0) == QLatin1Char('5'));
    if (refused)
        throw ENetError(reply.mid(3).trimmed());
    if (result == CURLE_SEND_ERROR || result == CURLE_RECV_ERROR || result == CURLE_GOT_NOTHING)
        throw ENetError(Tr("The server closed the connection (%1).").arg(t.ErrorText()));
    throw ENetError(t.ErrorText());
}

namespace {
// A line break would end the command that carries the value and start another one of the
// value's choosing; a null character cuts it. Such values are refused, never sent.
bool CanBeSent(const QString& value)
{
    return !value.contains(QLatin1Char('\r')) && !value.contains(QLatin1Char('\n')) &&
           !value.contains(QChar(0));
}
} // namespace

void TFtpClient::Connect()
{
    if (!CanBeSent(Host))
        throw ENetError(
            Tr("The FTP server name holds a line break or a null character. Correct it in the Parameters."));
    if (!CanBeSent(Username))
        throw ENetError(
            Tr("The FTP user name holds a line break or a null character. Correct it in the Parameters."));
    if (!CanBeSent(Password))
        throw ENetError(
            Tr("The FTP password holds a line break or a null character. Correct it in the Parameters."));
    Prepare(QString());
    // Logs in and transfers nothing; the connection stays open for the uploads.
    Transfer().SetOpt(CURLOPT_NOBODY, 1L);
    Run();
    connected = true;
}

void TFtpClient::Put(const QString& localFile, const QString& remoteName)
{
    QFile file(localFile);
    if (!file.open(QIODevice::ReadOnly))
        throw ENetError(Tr("Cannot open file \"%1\". %2").arg(localFile, file.errorString()));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw ENetError(Tr("Cannot read file \"%1\". %2").arg(localFile, file.errorString()));
    Prepare(remoteName);
    Transfer().SetUploadBody(bytes);
    // The size is known before the server accepts the upload; the library tells it only later.
    emit Progress(0, bytes.size());
    Run();
}

void TFtpClient::Disconnect()
{
    // Closing the handle closes its connection.
    transfer.reset();
    connected = false;
}
