/*
 * Carries out a share without any window. PrepareFile chooses the file to send and the remote
 * extension, turning a bitmap into a JPEG on request. Upload connects with the settings' account,
 * writes the description and colour side files into the temp folder and publishes them together
 * with the image. ColorToHex makes the colour text. Shorten fetches a short address, and
 * ShortAddress accepts only a single web address from the reply. A failed local write and a bad
 * shortening reply are thrown as std::runtime_error with translated text.
 */
#include "core/uShareSequence.h"

#include "imaging/uGraphic.h"
#include "imaging/uImageHelper.h"
#include "net/uFtpClient.h"
#include "net/uHttpClient.h"
#include "net/uRemoteName.h"
#include "net/uUrlCoder.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QUrl>

#include <stdexcept>

namespace {
void WriteLocalFile(const QString& fileName, const QByteArray& bytes)
{
    QFile file(fileName);
    // flush is checked as well, so a failure to write out buffered bytes is reported here.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() ||
        !file.flush())
        throw std::runtime_error(QCoreApplication::translate("TShare", "Cannot write file \"%1\". %2")
                                     .arg(fileName, file.errorString())
                                     .toStdString());
}

// The extension as written: the characters from the file name's last full stop.
QString ExtensionOf(const QString& fileName)
{
    const QString name = QFileInfo(fileName).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // For example, "photo.tar.BMP" gives ".BMP" and a name without a dot gives an empty text. Dots
    // in folder names never count, because only the file name is searched.
    return dot >= 0 ? name.mid(dot) : QString();
}
} // namespace

QString TShareSequence::PrepareFile(const QString& fnImage, bool bJPEG, const QString& convertedBase,
                                    QString& E)
{
    E = ExtensionOf(fnImage);
    // The comparison ignores case, but E keeps the case as written: without bJPEG, "Scan.Bmp" goes
    // up as ".Bmp". Only BMP is ever converted.
    if (!bJPEG || E.toLower() != QLatin1String(".bmp"))
        return fnImage;
    TGraphic bitmap(gteBMP);
    bitmap.LoadFromFile(fnImage);
    E = QStringLiteral(".jpg");
    const QString converted = convertedBase + E;
    TImageHelper::SaveGraphicAs(bitmap, gteJPG, converted);
    return converted;
}

QString TShareSequence::Upload(TFtpClient& ftp, const TSettingsFields& s, const QString& fnUpload,
                               const QString& remote, const QString& description, const QString& colorHex,
                               const QString& temp, const std::function<void(const QString&)>& imageShared,
                               const std::function<bool(const EUntrustedServer&)>& trust, TPhase* phase)
{
    TPhase ignored;
    TPhase& at = phase ? *phase : ignored;
    // Every remote name begins with the folder: one that would carry commands of its own is
    // refused before connecting.
    at = TPhase::Transfer;
    TRemoteName::Check(s.sFTPFolder);
    at = TPhase::Connect;
    if (ftp.Connected())
        ftp.Disconnect();
    ftp.Protocol = TFtpClient::ProtocolNamed(s.sFTPProtocol);
    ftp.Host = s.sFTPServer;
    // Only the low 16 bits of the setting become the port.
    ftp.Port = quint16(s.iFTPPort & 0xFFFF);
    ftp.Username = s.sFTPUsername;
    ftp.Password = s.sFTPPassword;
    ftp.KeyFile = s.sFTPKeyFile;
    ftp.Fingerprint = s.sFTPFingerprint;
    ftp.HostKey = s.sFTPHostKey;
    // Each server that cannot be verified is put to trust. On yes, its Pin becomes the host key
    // for SFTP, or the fingerprint otherwise, and the connection is tried again expecting that
    // key.
    for (;;) {
        try {
            ftp.Connect();
            break;
        } catch (const EUntrustedServer& e) {
            if (!trust)
                throw;
            if (!trust(e))
                return {};
            if (ftp.Protocol == TFtpProtocol::Sftp)
                ftp.HostKey = e.Pin;
            else
                ftp.Fingerprint = e.Pin;
        }
    }
    // Connect may return without a connection. That is reported as an empty address, the same as
    // an untrusted server.
    if (!ftp.Connected())
        return {};

    // The image and its side files go up together, each published under its name when whole.
    at = TPhase::Transfer;
    QList<TFtpClient::TUpload> files{{fnUpload, s.sFTPFolder + remote}};
    const QString fnDescription = temp + remote + QLatin1String(".desc");
    WriteLocalFile(fnDescription, description.toUtf8());
    files.append({fnDescription, s.sFTPFolder + remote + QLatin1String(".desc")});
    if (s.bckBGColorKind() == bckFile) {
        const QString fnColor = temp + remote + QLatin1String(".color");
        WriteLocalFile(fnColor, colorHex.toUtf8());
        files.append({fnColor, s.sFTPFolder + remote + QLatin1String(".color")});
    }
    ftp.Publish(files);

    QString address = s.sHTTPPath + remote;
    // The callback is told before the colour parameter is added, so it gets the image's plain
    // address.
    if (imageShared)
        imageShared(address);
    // A path that already holds "?" gets the parameter after "&", ending for example
    // "&color=#996633". Any other path gets it after "?".
    if (s.bckBGColorKind() == bckParameter)
        address += (s.sHTTPPath.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?')) +
                   QLatin1String("color=") + colorHex;
    ftp.Disconnect();
    return address;
}

QString TShareSequence::ColorToHex(quint32 color)
{
    // Red sits in the low byte: 0x00336699 gives "#996633".
    return QStringLiteral("#%1%2%3")
        .arg(color & 0xFF, 2, 16, QLatin1Char('0'))
        .arg((color >> 8) & 0xFF, 2, 16, QLatin1Char('0'))
        .arg((color >> 16) & 0xFF, 2, 16, QLatin1Char('0'))
        .toUpper();
}

QString TShareSequence::Shorten(THttpClient& http, const QString& shortener, const QString& address)
{
    const QString request = TUrlCoder::ShortenRequest(shortener, address);
    QString type;
    const QByteArray body = http.Get(request, &type);
    // The body is read in the character set the reply declares.
    QString charset;
    for (const QString& part : type.split(QLatin1Char(';'))) {
        const QString p = part.trimmed();
        // For example, the type text/plain; charset="ISO-8859-1" yields ISO-8859-1. If charset
        // appears twice, the last one wins.
        if (p.startsWith(QLatin1String("charset="), Qt::CaseInsensitive))
            charset = p.mid(8).remove(QLatin1Char('"'));
    }
    QStringDecoder decoder(charset.isEmpty() ? "UTF-8" : charset.toLatin1().constData());
    // A charset name the decoder does not know falls back to UTF-8.
    if (!decoder.isValid())
        decoder = QStringDecoder(QStringDecoder::Utf8);
    return ShortAddress(decoder.decode(body));
}

QString TShareSequence::ShortAddress(const QString& reply)
{
    // A service that fails may still answer 200 with a word or a page: only one web address
    // takes the place of the long one, which is kept otherwise.
    const QString text = reply.trimmed();
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    bool oneAddress = url.isValid() && !url.host().isEmpty() &&
                      (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
    // Any white space or control character inside the text, such as a reply of two lines, means it
    // is not one address.
    for (const QChar c : text)
        oneAddress = oneAddress && !c.isSpace() && c.unicode() >= 0x20;
    if (oneAddress)
        return text;
    // The service's own words, but not a whole page of them.
    const qsizetype shown = 300;
    // A reply longer than 300 characters is cut to its first 300 plus "...".
    throw std::runtime_error(
        QCoreApplication::translate("TShare", "The shortening service did not answer with an address:\r\n%1")
            .arg(text.size() > shown ? text.left(shown) + QStringLiteral("...") : text)
            .toStdString());
}
