/*
 * Turns an upload's reply into the links given to the user. A status outside 2xx, or a main link
 * that fails IsWebAddress, becomes an EUploaderError. Its wording comes from the uploader's
 * ErrorMessage expression when that yields text, and otherwise from a cleaned excerpt of the body.
 * Thumbnail and deletion links are optional and are dropped, not refused, when unusable.
 */
#include "core/uUploadLinks.h"

#include <QCoreApplication>
#include <QUrl>

namespace {
QString Tr(const char* text)
{
    return QCoreApplication::translate("TCustomUploader", text);
}

// The reply as the user sees it in a message: the start of it, without control characters.
QString Excerpt(const QByteArray& body)
{
    const int most = 600;
    // At most four UTF-8 bytes make one character, so this prefix holds the first 600 characters
    // whenever the body has that many.
    QString text = QString::fromUtf8(body.left(most * 4)).trimmed();
    const bool cut = text.size() > most;
    text.truncate(most);
    // Control characters other than newline and tab become '?', so binary bytes in a reply cannot
    // garble the message.
    for (QChar& c : text)
        if ((c.unicode() < 0x20 && c != u'\n' && c != u'\t') || c.unicode() == 0x7f)
            c = u'?';
    if (cut)
        text += QChar(0x2026);
    return text.isEmpty() ? Tr("(an empty reply)") : text;
}

// The uploader's own words about a failure; empty when it has none to give.
QString ErrorMessage(const TCustomUploader& u, TUploaderContext& context)
{
    if (u.ErrorMessage.isEmpty())
        return QString();
    // A failure while evaluating the message, a cancelled question included, yields empty, so the
    // caller falls back to the body excerpt.
    try {
        return u.Expression(u.ErrorMessage).Evaluate(context, TValuePlace::Text).trimmed();
    } catch (const EUploaderError&) {
        return QString();
    }
}

QString OptionalLink(const TCustomUploader& u, const QString& text, TUploaderContext& context)
{
    if (text.isEmpty())
        return QString();
    const QString link = u.Expression(text).Evaluate(context, TValuePlace::Address).trimmed();
    // A link that is not a web address is dropped without an error, but evaluation errors still
    // propagate.
    return IsWebAddress(link) ? link : QString();
}
} // namespace

bool IsWebAddress(const QString& text)
{
    for (QChar c : text)
        if (c.isSpace() || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

TUploadLinks ReadUploadLinks(const TCustomUploader& u, TUploaderContext& context)
{
    // Callers must set context.Reply before this call.
    const TUploaderReply& reply = *context.Reply;
    if (reply.Status < 200 || reply.Status > 299) {
        const QString said = ErrorMessage(u, context);
        throw EUploaderError(Tr("The uploader refused the picture (HTTP %1):\r\n%2")
                                 .arg(reply.Status)
                                 .arg(said.isEmpty() ? Excerpt(reply.Body) : said));
    }
    TUploadLinks links;
    // Without a URL expression, the whole trimmed body is taken as the link.
    links.Url = u.URL.isEmpty() ? QString::fromUtf8(reply.Body).trimmed()
                                : u.Expression(u.URL).Evaluate(context, TValuePlace::Address).trimmed();
    if (!IsWebAddress(links.Url)) {
        const QString said = ErrorMessage(u, context);
        if (!said.isEmpty())
            throw EUploaderError(Tr("The uploader refused the picture:\r\n%1").arg(said));
        throw EUploaderError(
            Tr("The uploader's reply holds no http or https address:\r\n%1").arg(Excerpt(reply.Body)));
    }
    links.ThumbnailUrl = OptionalLink(u, u.ThumbnailURL, context);
    links.DeletionUrl = OptionalLink(u, u.DeletionURL, context);
    return links;
}
