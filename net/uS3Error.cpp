/*
 * Turns an S3 error reply into an ES3Error worded for the user. Parse() reads the Code, Message
 * and ServerTime of an <Error> document, and Error() picks a text by code. For a clock skew,
 * ParseTime() and ClockOffset() say how far off the local clock is.
 */
#include "net/uS3Error.h"

#include <QCoreApplication>
#include <QXmlStreamReader>

namespace {
QString Tr(const char* text)
{
    return QCoreApplication::translate("TS3Client", text);
}

// An HTTP date ("Tue, 15 Dec 2026 04:41:10 GMT") or an ISO 8601 one, in UTC.
QDateTime ParseTime(const QString& text)
{
    // ISO 8601 is tried first. An HTTP date then goes to the RFC 2822 reader with " GMT" replaced,
    // so "04:41:10 GMT" ends as "04:41:10 +0000". Text that neither reader accepts gives an
    // invalid time.
    QDateTime t = QDateTime::fromString(text.trimmed(), Qt::ISODateWithMs);
    // Qt's RFC 2822 reading takes a numeric zone only; HTTP dates end with "GMT".
    QString http = text.trimmed();
    if (http.endsWith(QLatin1String(" GMT")))
        http = http.chopped(4) + QStringLiteral(" +0000");
    if (!t.isValid())
        t = QDateTime::fromString(http, Qt::RFC2822Date);
    return t.toUTC();
}
} // namespace

TS3ErrorReply TS3ErrorReply::Parse(const QByteArray& body)
{
    TS3ErrorReply reply;
    QXmlStreamReader xml(body);
    // A body whose first element is not Error yields an empty reply, which Send() reads as no
    // refusal. Only Code, Message and ServerTime are kept; other children are skipped.
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("Error"))
        return reply;
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("Code"))
            reply.Code = xml.readElementText().trimmed();
        else if (xml.name() == QLatin1String("Message"))
            reply.Message = xml.readElementText().trimmed();
        else if (xml.name() == QLatin1String("ServerTime"))
            reply.ServerTime = xml.readElementText().trimmed();
        else
            xml.skipCurrentElement();
    }
    return reply;
}

QString TS3ErrorReply::ClockOffset(const QDateTime& now, const QDateTime& server)
{
    // Positive seconds mean the local clock is later. Minutes round to the nearest: 3729 s gives
    // (3729 + 30) / 60 = 62 minutes. From 120 minutes on, hours are rounded too: 150 minutes gives
    // (150 + 30) / 60 = 3 hours.
    const qint64 seconds = server.secsTo(now);
    const qint64 minutes = (qAbs(seconds) + 30) / 60;
    const QString amount =
        minutes >= 120 ? Tr("%1 hours").arg((minutes + 30) / 60) : Tr("%1 minutes").arg(minutes);
    return seconds >= 0 ? Tr("%1 ahead of").arg(amount) : Tr("%1 behind").arg(amount);
}

ES3Error TS3ErrorReply::Error(long status, const QByteArray& body, const QString& statusLine,
                              const QString& bucket, const QString& endpoint, const QString& accessKey,
                              const QString& serverDate, const QDateTime& now)
{
    const TS3ErrorReply reply = Parse(body);
    const QString& code = reply.Code;
    QString text;
    if (code == QLatin1String("SignatureDoesNotMatch")) {
        text =
            Tr("The storage refused the request's signature: the secret key is wrong. Check the secret key "
               "in the Parameters.");
    } else if (code == QLatin1String("InvalidAccessKeyId")) {
        text = Tr("The storage does not know the access key \"%1\". Check the access key in the Parameters.")
                   .arg(accessKey);
    } else if (code == QLatin1String("NoSuchBucket")) {
        text =
            Tr("The bucket \"%1\" does not exist at %2. Check the bucket and the endpoint in the Parameters.")
                .arg(bucket, endpoint);
    } else if (code == QLatin1String("AccessDenied")) {
        text =
            Tr("The storage denied access to the bucket \"%1\": the key may not write there, or may not set "
               "who can read the picture. Check the key's rights and the access setting in the Parameters.")
                .arg(bucket);
    } else if (code == QLatin1String("RequestTimeTooSkewed")) {
        // The reply's ServerTime is preferred over the Date header. If neither parses, the message
        // leaves out the amount.
        const QDateTime server = ParseTime(reply.ServerTime.isEmpty() ? serverDate : reply.ServerTime);
        text =
            server.isValid()
                ? Tr("This computer's clock is %1 the storage's clock, and the storage refuses requests more "
                     "than 15 minutes off. Set the clock right, then share again.")
                      .arg(ClockOffset(now, server))
                : Tr("This computer's clock is more than 15 minutes off the storage's clock, and the storage "
                     "refuses such requests. Set the clock right, then share again.");
    } else if (code == QLatin1String("QuotaExceeded") || code == QLatin1String("InsufficientCapacity")) {
        text = Tr("The storage refused to keep the picture: the bucket is full (its quota is used up) or "
                  "read-only.");
    } else if (!code.isEmpty()) {
        // An unknown code shows the storage's Message, or the status line when there is none,
        // followed by the code.
        text = Tr("The storage refused the request: %1 (%2).")
                   .arg(reply.Message.isEmpty() ? statusLine : reply.Message, code);
    } else {
        // A refusal without an XML code shows the status line, or "HTTP" and the number when the
        // line is empty.
        text = Tr("The storage refused the request: %1")
                   .arg(statusLine.isEmpty() ? QStringLiteral("HTTP %1").arg(status) : statusLine);
    }
    return ES3Error(text, code, status);
}
