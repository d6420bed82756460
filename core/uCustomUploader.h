#pragma once

#include "core/uUploaderExpression.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// How the request carries its data.
enum class TUploaderBody { None, MultipartFormData, FormURLEncoded, JSON, XML, Binary };

// Names and values in the order they are sent (JSON objects come sorted by name).
using TUploaderPairs = QList<QPair<QString, QString>>;

// A custom uploader file (.sxcu): JSON that an image host hands out to describe its upload
// request and where the link is in its reply. The texts are kept as the file has them, in the
// expression form of its version (see Syntax()).
struct TCustomUploader
{
    QString Version; // as written ("14.0.1"); empty when the file has none
    QString Name;
    QString DestinationType;
    QString RequestMethod = QStringLiteral("POST");
    QString RequestURL;
    TUploaderPairs Parameters; // the query
    TUploaderPairs Headers;
    TUploaderBody Body = TUploaderBody::MultipartFormData;
    TUploaderPairs Arguments; // form fields of multipart and form-encoded bodies
    QString FileFormName;     // the multipart field that carries the file
    QString Data;             // the JSON or XML body
    QString URL;              // empty: the whole reply
    QString ThumbnailURL;
    QString DeletionURL;
    QString ErrorMessage;
    QStringList RegexList; // older files: the patterns of $regex:N|GROUP$

    bool operator==(const TCustomUploader&) const = default;

    // The first number of the version, 0 without one.
    int MajorVersion() const;
    // Files before version 14 write $json:x$, later ones {json:x}.
    TUploaderSyntax Syntax() const;
    // One of the texts above, read in the file's form.
    TUploaderExpression Expression(const QString& text) const;
};

// Reading and writing custom uploader files.
class TCustomUploaderFile
{
public:
    TCustomUploaderFile() = delete;

    // Throws EUploaderError, in the user's words, for a file that is not JSON, misses the request
    // address or the file field, names an address that is not http or https, an unknown method or
    // body, takes no pictures, holds an expression that does not parse or mixes the two
    // expression forms. Files older than 13 say RequestType and have no Body: multipart when
    // they name a FileFormName, else form-encoded Arguments. A missing method is POST.
    static TCustomUploader Parse(const QByteArray& json);
    // The file again, in the usual order of its keys; Parse gives back the same uploader.
    static QByteArray Write(const TCustomUploader& uploader);

    static QString BodyName(TUploaderBody body);
};
