/*
 * Builds the parts of an upload-history record: a PNG thumbnail of a picture or of a picture file,
 * and a whole record for a share over FTP, FTPS or SFTP. ForFtpShare takes the account from the
 * settings. It derives the remote paths and the kind from the remote name, and gets the thumbnail
 * and size of the uploaded file from ThumbnailOfFile. ThumbnailOfFile passes its decoded picture
 * to Thumbnail, which scales it and encodes it as PNG.
 */
#include "core/uHistoryRecord.h"

#include "imaging/uPngImage.h"
#include "settings/uSettings.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QUrl>

namespace {
QSize ThumbnailSize(const QSize& size)
{
    const int side = THistoryRecord::kThumbnailSide;
    if (size.width() <= side && size.height() <= side)
        return size;
    // Keeps the aspect ratio inside a kThumbnailSide square. For example, 640x480 gives 160x120.
    // expandedTo stops a very thin picture from getting a zero side: 2000x1 scales to 160x0 and
    // becomes 160x1.
    return size.scaled(side, side, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}
} // namespace

QByteArray THistoryRecord::Thumbnail(const QImage& picture)
{
    if (picture.isNull())
        return {};
    const QSize small = ThumbnailSize(picture.size());
    // A picture that is already small enough is encoded without scaling again. This includes one
    // that ThumbnailOfFile decoded at the thumbnail size.
    const QImage image = small == picture.size()
                             ? picture
                             : picture.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return {};
    return png;
}

QByteArray THistoryRecord::ThumbnailOfFile(const QString& fileName, QSize* size)
{
    QImageReader reader(fileName);
    reader.setAllocationLimit(ImageAllocationLimitMB);
    const QSize full = reader.size();
    if (size)
        *size = full;
    // JPEG decodes straight at a fraction of its size; other kinds are scaled after decoding.
    if (full.isValid())
        reader.setScaledSize(ThumbnailSize(full));
    QImage picture;
    if (!reader.read(&picture))
        return {};
    if (size && !full.isValid())
        *size = picture.size();
    return Thumbnail(picture);
}

THistoryRecord THistoryRecord::ForFtpShare(const TSettingsFields& s, const QString& fnUpload,
                                           const QString& remoteName, const QStringList& sideNames,
                                           const QString& address, const QString& description)
{
    THistoryRecord r;
    r.time = QDateTime::currentDateTimeUtc();
    // Any other protocol text, including an empty one, is recorded as plain "ftp".
    r.destination = s.sFTPProtocol == QLatin1String("ftps") || s.sFTPProtocol == QLatin1String("sftp")
                        ? s.sFTPProtocol
                        : QStringLiteral("ftp");
    // The authority of an address without its password: brackets around an IPv6 host, the user
    // name encoded as an address would hold it.
    QUrl account;
    account.setScheme(r.destination);
    account.setUserName(s.sFTPUsername);
    account.setHost(s.sFTPServer);
    account.setPort(s.iFTPPort);
    r.account = account.authority(QUrl::FullyEncoded);
    r.remoteName = remoteName;
    r.sideNames = sideNames;
    r.remotePaths << s.sFTPFolder + remoteName;
    for (const QString& side : sideNames)
        r.remotePaths << s.sFTPFolder + side;
    r.address = address;
    r.description = description;
    r.bytes = QFileInfo(fnUpload).size();
    r.kind = QFileInfo(remoteName).suffix().toLower();
    r.thumbnail = ThumbnailOfFile(fnUpload, &r.size);
    return r;
}
