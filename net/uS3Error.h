#pragma once

#include "net/uCurlTransfer.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

// A refusal of an S3-compatible storage: the code of its XML error reply ("NoSuchBucket"),
// the HTTP status, and the text for the user. The text never holds the secret key nor a
// signature.
class ES3Error : public ENetError
{
public:
    ES3Error(const QString& text, const QString& code, long status)
        : ENetError(text), Code(code), Status(status)
    {
    }
    QString Code;
    long Status = 0;
};

// What the storage's error reply means, in the user's words.
struct TS3ErrorReply
{
    // The parts of <Error>...</Error>; empty when the body is not such a reply.
    QString Code, Message, ServerTime;

    static TS3ErrorReply Parse(const QByteArray& body);

    // The error for a reply with `status` and `body`. `bucket` and `endpoint` name what the user
    // set; `accessKey` is shown when the storage does not know it. `serverDate` is the reply's
    // Date header and `now` this computer's time, for a clock that is off.
    static ES3Error Error(long status, const QByteArray& body, const QString& statusLine,
                          const QString& bucket, const QString& endpoint, const QString& accessKey,
                          const QString& serverDate, const QDateTime& now);

    // "62 minutes ahead" and the like: how far `now` is from the storage's `server` time.
    static QString ClockOffset(const QDateTime& now, const QDateTime& server);
};
