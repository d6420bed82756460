#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QSize>
#include <QString>
#include <QStringList>

class QImage;
struct TSettingsFields;

// One share as the upload history keeps it: what was shared, where, and what taking it back from
// the server needs. It never holds a secret: the account says who logged in where, nothing more.
struct THistoryRecord
{
    qint64 id = 0;         // given by the history when the record is written
    QDateTime time;        // when the share ended, UTC
    QString destination;   // "ftp", "ftps", "sftp" (later "s3", "uploader")
    QString account;       // "user@host:port", a bucket, an uploader's name
    QString remoteName;    // the picture's name on the server
    QStringList sideNames; // the side files' names on the server (".desc", ".color")
    QString address;       // the public address
    QString shortAddress;  // empty until shortened
    QString description;
    QSize size;              // of the picture, in pixels
    qint64 bytes = 0;        // of the file that went up
    QString kind;            // the picture's extension in lower case: "jpg", "png", "gif", "bmp"
    QByteArray thumbnail;    // PNG, longest side at most kThumbnailSide
    QStringList remotePaths; // the picture's and its side files' paths on the server
    QStringList objectKeys;  // their keys in an S3 bucket
    QString deletionAddress; // an uploader's address that deletes the upload
    QDateTime deleted;       // when it was deleted from the server; invalid while it is there

    static constexpr int kThumbnailSide = 160;

    // The picture brought down to a longest side of kThumbnailSide (never enlarged), as PNG.
    static QByteArray Thumbnail(const QImage& picture);
    // The same for a picture file, decoded at the small size where its format allows it; empty
    // when the file cannot be read. `size` receives the picture's own size.
    static QByteArray ThumbnailOfFile(const QString& fileName, QSize* size = nullptr);

    // The record of a share by FTP, FTPS or SFTP with the account of `s`, now: the file
    // `fnUpload` went up as the FTP folder + `remoteName`, its side files as the folder + each
    // of `sideNames`.
    static THistoryRecord ForFtpShare(const TSettingsFields& s, const QString& fnUpload,
                                      const QString& remoteName, const QStringList& sideNames,
                                      const QString& address, const QString& description);
};
