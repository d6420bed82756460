/*
 * Reads and writes custom uploader JSON. Parse copies the JSON object into a TCustomUploader key
 * by key, takes numbers and booleans where text is expected, and fills in the method and body the
 * way older files imply. It then runs Check, which refuses bad request settings and any expression
 * text that breaks its rules; every refusal is thrown as EUploaderError through Fail. Write goes
 * the other way, building the text by hand in a fixed key order and leaving out empty optional
 * keys. The major version ties the two together: it picks the expression syntax that Check tests
 * against and the older key names that Write uses.
 */
#include "core/uCustomUploader.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>

namespace {
QString Tr(const char* text)
{
    return QCoreApplication::translate("TCustomUploader", text);
}

// Because it is marked noreturn, functions that end in a call to it, such as TextOf, need no
// return statement after it.
[[noreturn]] void Fail(const QString& text)
{
    throw EUploaderError(text);
}

// Parse and BodyName both search this one table, which maps each body kind to the name written in
// files.
const QList<QPair<TUploaderBody, QLatin1String>> BodyNames = {
    {TUploaderBody::None, QLatin1String("None")},
    {TUploaderBody::MultipartFormData, QLatin1String("MultipartFormData")},
    {TUploaderBody::FormURLEncoded, QLatin1String("FormURLEncoded")},
    {TUploaderBody::JSON, QLatin1String("JSON")},
    {TUploaderBody::XML, QLatin1String("XML")},
    {TUploaderBody::Binary, QLatin1String("Binary")},
};

// A text value; numbers and true/false are taken as their text, as hand-written files have them.
QString TextOf(const QJsonValue& v, const QString& key)
{
    if (v.isUndefined() || v.isNull())
        return QString();
    if (v.isString())
        return v.toString();
    if (v.isBool())
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    // A number is written through a one-element JSON array with its brackets stripped, so it keeps
    // JSON's own form: the array [3] gives "3".
    if (v.isDouble())
        return QString::fromUtf8(
            QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact).chopped(1).mid(1));
    // Arrays and objects reach this point and are refused, with the key named.
    Fail(Tr("\"%1\" must be a text.").arg(key));
}

TUploaderPairs PairsOf(const QJsonObject& o, const QString& key)
{
    const QJsonValue v = o.value(key);
    // An absent or null key gives an empty list, not an error.
    if (v.isUndefined() || v.isNull())
        return {};
    if (!v.isObject())
        Fail(Tr("\"%1\" must be a list of names and values.").arg(key));
    TUploaderPairs pairs;
    const QJsonObject map = v.toObject();
    for (auto it = map.begin(); it != map.end(); ++it)
        pairs.append({it.key(), TextOf(it.value(), QStringLiteral("%1[%2]").arg(key, it.key()))});
    return pairs;
}

TUploaderBody DefaultBody(const TCustomUploader& u)
{
    // Whether a file field is present decides the default: with FileFormName set the body is
    // multipart, otherwise form-encoded.
    return u.FileFormName.isEmpty() ? TUploaderBody::FormURLEncoded : TUploaderBody::MultipartFormData;
}

QByteArray JsonString(const QString& text)
{
    // Quotes and escapes the text the same way TextOf handles numbers: the array ["a\"b"] is cut
    // down to "a\"b", quotes included.
    return QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact).chopped(1).mid(1);
}

void CheckText(const TCustomUploader& u, const QString& field, const QString& text, bool request)
{
    // A text written in the other version's form is refused before it is parsed, with the file's
    // version named in the message.
    if (TUploaderExpression::HoldsOtherSyntax(text, u.Syntax()))
        Fail(Tr("%1: the file mixes the two forms of expressions, {…} (version 14 and later) and $…$ "
                "(earlier versions); its version is \"%2\".")
                 .arg(field, u.Version.isEmpty() ? Tr("none") : u.Version));
    TUploaderExpression e;
    try {
        e = u.Expression(text);
    } catch (const EUploaderError& error) {
        // The parser's message is prefixed with the field, so the user knows which key failed.
        Fail(QStringLiteral("%1: %2").arg(field, error.Text()));
    }
    // Request texts are built before any reply exists, so an expression that needs the reply is
    // allowed only in URL, ThumbnailURL, DeletionURL and ErrorMessage.
    if (request && e.NeedsReply())
        Fail(Tr("%1 cannot read the reply: it is part of the request.").arg(field));
}

void Check(const TCustomUploader& u)
{
    static const QStringList methods{"GET", "POST", "PUT", "PATCH", "DELETE"};
    // The method must match exactly; Parse has already trimmed it and put it in upper case.
    if (!methods.contains(u.RequestMethod))
        Fail(Tr("Unknown request method \"%1\".").arg(u.RequestMethod));
    if (u.RequestURL.trimmed().isEmpty())
        Fail(Tr("The file names no RequestURL."));
    // The scheme is plain text, never the result of an expression: nothing but http and https.
    static const QRegularExpression web(QStringLiteral("^https?://[^/?#{}$\\s]"),
                                        QRegularExpression::CaseInsensitiveOption);
    if (!web.match(u.RequestURL.trimmed()).hasMatch())
        Fail(Tr("The RequestURL \"%1\" is not an http or https address.").arg(u.RequestURL));
    if (u.Body == TUploaderBody::MultipartFormData && u.FileFormName.isEmpty())
        Fail(Tr("The file names no FileFormName, the form field that carries the picture."));
    // An empty DestinationType passes; any other value must contain one of the two uploader kinds
    // as a substring.
    if (!u.DestinationType.isEmpty() && !u.DestinationType.contains(QLatin1String("ImageUploader")) &&
        !u.DestinationType.contains(QLatin1String("FileUploader")))
        Fail(Tr("This uploader takes no pictures (DestinationType: %1).").arg(u.DestinationType));
    // A header name must be made only of token characters. A value may not hold CR, LF or NUL, any
    // of which could end the header line.
    static const QRegularExpression token(QStringLiteral("^[!#$%&'*+.^_`|~0-9A-Za-z-]+$"));
    for (const auto& [name, value] : u.Headers) {
        if (!token.match(name).hasMatch())
            Fail(Tr("\"%1\" cannot name a header.").arg(name));
        if (value.contains(u'\r') || value.contains(u'\n') || value.contains(QChar(0)))
            Fail(Tr("The header %1 holds a line break.").arg(name));
    }

    CheckText(u, QStringLiteral("RequestURL"), u.RequestURL, true);
    // Each entry of the three lists is checked under a label such as "Arguments[name]"; pointers
    // avoid copying the lists.
    const QList<QPair<QString, const TUploaderPairs*>> lists{{QStringLiteral("Parameters"), &u.Parameters},
                                                             {QStringLiteral("Headers"), &u.Headers},
                                                             {QStringLiteral("Arguments"), &u.Arguments}};
    for (const auto& [list, pairs] : lists)
        for (const auto& [name, value] : *pairs)
            CheckText(u, QStringLiteral("%1[%2]").arg(list, name), value, true);
    CheckText(u, QStringLiteral("Data"), u.Data, true);
    CheckText(u, QStringLiteral("URL"), u.URL, false);
    CheckText(u, QStringLiteral("ThumbnailURL"), u.ThumbnailURL, false);
    CheckText(u, QStringLiteral("DeletionURL"), u.DeletionURL, false);
    CheckText(u, QStringLiteral("ErrorMessage"), u.ErrorMessage, false);
}
} // namespace

int TCustomUploader::MajorVersion() const
{
    // section keeps the text before the first dot, and toInt gives 0 for an empty version:
    // "14.0.1" gives 14, and "" gives 0.
    return Version.section(u'.', 0, 0).toInt();
}

TUploaderSyntax TCustomUploader::Syntax() const
{
    // Version 13 and earlier, and files with no version, use the dollar form.
    return MajorVersion() >= 14 ? TUploaderSyntax::Braces : TUploaderSyntax::Dollars;
}

TUploaderExpression TCustomUploader::Expression(const QString& text) const
{
    return TUploaderExpression::Parse(text, Syntax(), RegexList);
}

QString TCustomUploaderFile::BodyName(TUploaderBody body)
{
    for (const auto& [kind, name] : BodyNames)
        if (kind == body)
            return name;
    return QString();
}

TCustomUploader TCustomUploaderFile::Parse(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        Fail(Tr("The file is not a custom uploader: %1 at byte %2.")
                 .arg(error.errorString())
                 .arg(error.offset));
    if (!doc.isObject())
        Fail(Tr("The file is not a custom uploader: it holds no JSON object."));
    const QJsonObject o = doc.object();
    auto text = [&](const char* key) { return TextOf(o.value(QLatin1String(key)), QLatin1String(key)); };

    TCustomUploader u;
    // The version must be digits joined by single dots, like "14.0.1"; "v14" and "14." are
    // refused.
    u.Version = text("Version").trimmed();
    if (!u.Version.isEmpty() &&
        !QRegularExpression(QStringLiteral("^\\d+(\\.\\d+)*$")).match(u.Version).hasMatch())
        Fail(Tr("Unknown version \"%1\".").arg(u.Version));
    u.Name = text("Name").trimmed();
    u.DestinationType = text("DestinationType").trimmed();
    // Files before version 13 name the method RequestType.
    QString method = text("RequestMethod");
    if (method.isEmpty())
        method = text("RequestType");
    // A method of spaces only is not empty here, so it is not replaced by POST; it becomes empty
    // after trimming and Check then refuses it.
    u.RequestMethod = method.isEmpty() ? QStringLiteral("POST") : method.trimmed().toUpper();
    u.RequestURL = text("RequestURL").trimmed();
    u.Parameters = PairsOf(o, QStringLiteral("Parameters"));
    u.Headers = PairsOf(o, QStringLiteral("Headers"));
    u.Arguments = PairsOf(o, QStringLiteral("Arguments"));
    // Unlike the names above, the texts from here on are kept untrimmed.
    u.FileFormName = text("FileFormName");
    u.Data = text("Data");
    u.URL = text("URL");
    u.ThumbnailURL = text("ThumbnailURL");
    u.DeletionURL = text("DeletionURL");
    u.ErrorMessage = text("ErrorMessage");
    const QJsonValue regexList = o.value(QLatin1String("RegexList"));
    // Each pattern goes through TextOf, so a number in the list is taken as its text and an object
    // fails with the key RegexList.
    if (!regexList.isUndefined() && !regexList.isNull()) {
        if (!regexList.isArray())
            Fail(Tr("\"%1\" must be a list of texts.").arg(QStringLiteral("RegexList")));
        for (const QJsonValue& v : regexList.toArray())
            u.RegexList << TextOf(v, QStringLiteral("RegexList"));
    }
    const QString body = text("Body").trimmed();
    if (body.isEmpty()) {
        // The default depends on FileFormName, which is why that key is read first.
        u.Body = DefaultBody(u);
    } else {
        auto found = std::find_if(BodyNames.begin(), BodyNames.end(), [&](const auto& entry) {
            // Body names match without regard to letter case, so "json" selects JSON.
            return body.compare(entry.second, Qt::CaseInsensitive) == 0;
        });
        if (found == BodyNames.end())
            Fail(Tr("Unknown body kind \"%1\".").arg(body));
        u.Body = found->first;
    }
    // Check runs on the finished uploader, so it tests expressions against the syntax of the
    // version read above.
    Check(u);
    return u;
}

QByteArray TCustomUploaderFile::Write(const TCustomUploader& u)
{
    // Building the text line by line keeps the keys in the order below, which a QJsonObject, kept
    // sorted by key, would not do.
    QList<QByteArray> lines;
    auto add = [&](const char* key, const QByteArray& value) {
        lines << "  \"" + QByteArray(key) + "\": " + value;
    };
    auto text = [&](const char* key, const QString& value, bool always = false) {
        if (always || !value.isEmpty())
            add(key, JsonString(value));
    };
    auto pairs = [&](const char* key, const TUploaderPairs& list) {
        if (list.isEmpty())
            return;
        QList<QByteArray> entries;
        for (const auto& [name, value] : list)
            entries << "    " + JsonString(name) + ": " + JsonString(value);
        add(key, "{\n" + entries.join(",\n") + "\n  }");
    };
    // An older file gets RequestType, and its Body is left out when it equals the default Parse
    // would infer, so reading the file back gives the same body. A file with no version counts as
    // older.
    const bool older = u.MajorVersion() < 13;
    text("Version", u.Version);
    // Name, method and RequestURL are written even when empty; the other texts only when they hold
    // something.
    text("Name", u.Name, true);
    text("DestinationType", u.DestinationType);
    text(older ? "RequestType" : "RequestMethod", u.RequestMethod, true);
    text("RequestURL", u.RequestURL, true);
    pairs("Parameters", u.Parameters);
    pairs("Headers", u.Headers);
    if (!older || u.Body != DefaultBody(u))
        text("Body", BodyName(u.Body), true);
    pairs("Arguments", u.Arguments);
    text("FileFormName", u.FileFormName);
    text("Data", u.Data);
    if (!u.RegexList.isEmpty()) {
        QList<QByteArray> entries;
        for (const QString& pattern : u.RegexList)
            entries << "    " + JsonString(pattern);
        // RegexList is written as an array, one quoted pattern per line.
        add("RegexList", "[\n" + entries.join(",\n") + "\n  ]");
    }
    text("URL", u.URL);
    text("ThumbnailURL", u.ThumbnailURL);
    text("DeletionURL", u.DeletionURL);
    text("ErrorMessage", u.ErrorMessage);
    // Entries are joined with commas, and the text ends with a newline.
    return "{\n" + lines.join(",\n") + "\n}\n";
}
