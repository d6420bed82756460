/*
 * Tests of custom uploader support. They cover the expression language in its brace and older
 * dollar forms, where a file name may be placed, prompts and selections, and escaping inside
 * request bodies. They also cover reading links from stored replies, refusals on import, how older
 * files pick their method, body and syntax, and writing an uploader back out. Most expression rows
 * go through Evaluate, which supplies one fixed reply and context. The fixture rows pair an .sxcu
 * file with a stored reply and call ReadUploadLinks on them.
 */
#include "core/uCustomUploader.h"
#include "core/uUploadLinks.h"
#include "tests/support/uTestSupport.h"

#include <QFile>
#include <QtTest>

// The three enums are table columns, so each must be known to the meta-type system.
Q_DECLARE_METATYPE(TValuePlace)
Q_DECLARE_METATYPE(TUploaderBody)
Q_DECLARE_METATYPE(TUploaderSyntax)

// Custom uploader files, their expressions and the links read from replies of the shapes image
// hosts give.
class TestCustomUploader : public QObject
{
    Q_OBJECT
private slots:
    void Expressions_data();
    void Expressions();
    void ExpressionErrors_data();
    void ExpressionErrors();
    void FileNameStaysInItsPlace_data();
    void FileNameStaysInItsPlace();
    void QuestionsAskedOnceAndCancel();
    void BodyValuesAreEscaped();
    void Fixtures_data();
    void Fixtures();
    void Refusals_data();
    void Refusals();
    void OlderFilesRules_data();
    void OlderFilesRules();
    void WriteGivesTheSameUploader_data();
    void WriteGivesTheSameUploader();
};

// Reads a file from the uploaders fixture folder; a file that cannot be opened gives an empty
// array.
static QByteArray Fixture(const QString& name)
{
    QFile file(TestSupport::FixturePath("uploaders/" + name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

static QString Evaluate(const QString& text, TUploaderSyntax syntax, const QByteArray& body,
                        TValuePlace place = TValuePlace::Text)
{
    // A 200 reply with a final address and two headers, which the response, responseurl and header
    // expressions read.
    TUploaderReply reply;
    reply.Status = 200;
    reply.Body = body;
    reply.Url = "https://img.example.test/final";
    reply.Headers = {{"Content-Type", "application/json"}, {"X-Delete-Url", "https://d.example.test/1"}};
    TUploaderContext context;
    context.FileName = "shot.png";
    // Quotes, angle brackets and an ampersand let the body tests see each kind of escaping.
    context.Input = "a \"quoted\" <b>&";
    context.Reply = &reply;
    // The two patterns form the list that older $regex:n$ expressions refer to by position,
    // counting from 1: $regex:1|1$ on id=7 go! uses id=(\d+) and gives 7.
    return TUploaderExpression::Parse(text, syntax, {"id=(\\d+)", "(?<word>[a-z]+)!"})
        .Evaluate(context, place);
}

void TestCustomUploader::Expressions_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("dollars");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected");
    // b holds two objects, so index 1 is the second one, and -1 in the next row reaches the same
    // object as the last.
    const QByteArray json = R"({"a":{"b":[{"u":"x"},{"u":"y","n":123456,"f":1.5,"t":true}]},"s":"t"})";
    QTest::newRow("deep path with indexes") << "{json:a.b[1].u}" << false << json << "y";
    QTest::newRow("last index, quoted key, leading $") << "{json:$.a['b'][-1].u}" << false << json << "y";
    QTest::newRow("number, fraction, true")
        << "{json:a.b[1].n} {json:a.b[1].f} {json:a.b[1].t}" << false << json << "123456 1.5 true";
    // A result that is not a plain value is written back as compact JSON.
    QTest::newRow("object as compact JSON") << "{json:a.b[0]}" << false << json << R"({"u":"x"})";
    QTest::newRow("top-level array") << "{json:[1].id}" << false << QByteArray(R"([{"id":1},{"id":2}])")
                                     << "2";
    // A missing key and a reply that is not JSON both give empty text rather than an error.
    QTest::newRow("missing path, reply not JSON")
        << "[{json:a.zz}][{json:a}]" << false << QByteArray("oops") << "[][]";
    // The text before the | is parsed as JSON in place of the reply and the part after it is the
    // path, so an empty reply still gives v.
    QTest::newRow("json of an argument") << "{json:{\"k\":\"v\"}|k}" << false << QByteArray() << "v";
    const QByteArray xml = R"(<?xml version="1.0"?><rsp stat="ok"><img n="1"><url>u1</url></img>)"
                           R"(<img n="2"><url> u2 </url></img></rsp>)";
    // XML indexes count from 1, so img[2] is the second img, and the spaces around u2 are trimmed.
    QTest::newRow("xml path and index") << "{xml:/rsp/img[2]/url}" << false << xml << "u2";
    // // finds the first url anywhere, @ reads an attribute, and a path without the leading slash
    // works too.
    QTest::newRow("xml anywhere, attribute")
        << "{xml://url}|{xml:/rsp/@stat}|{xml:rsp/img[2]/@n}" << false << xml << "u1|ok|2";
    // A host's reply nested far deeper than any stack would allow for one call per level.
    QTest::newRow("deeply nested XML")
        << "{xml://a[1]/a}" << false
        << QByteArray("<a>").repeated(300000) + "x" + QByteArray("</a>").repeated(300000) << "x";
    // A number picks a group, a name picks a named group, and no second argument gives the whole
    // match, here 42, hey and id=42.
    QTest::newRow("regex group number, name, whole")
        << "{regex:id=(\\d+)|1} {regex:(?<w>[a-z]+)!|w} {regex:id=\\d+}" << false << QByteArray("hey! id=42")
        << "42 hey id=42";
    QTest::newRow("regex without match") << "[{regex:zzz(\\d)|1}]" << false << QByteArray("id=1") << "[]";
    // Header names match in any case, and an absent header gives empty text.
    QTest::newRow("reply, address, header any case")
        << "{response}|{responseurl}|{header:x-delete-url}|{header:Nope}" << false << QByteArray("R")
        << "R|https://img.example.test/final|https://d.example.test/1|";
    // Inner expressions are evaluated first: filename gives shot.png, random with the single
    // choice k gives k, and base64 encodes the joined text shot.png:k.
    QTest::newRow("nested") << "{base64:{filename}:{random:k|k}}" << false << QByteArray()
                            << QString::fromLatin1(QByteArray("shot.png:k").toBase64());
    // A backslash escapes {, }, | and itself; before any other character it stays as written, so
    // \d is kept.
    QTest::newRow("escapes") << "\\{json:a\\} \\| \\\\ \\d" << false << json << "{json:a} | \\ \\d";
    // A brace that does not open a known expression name, like the JSON object braces here, is
    // copied as text.
    QTest::newRow("JSON braces are text") << R"({"t": "{filename}", "n": {"x": 1}})" << false << QByteArray()
                                          << R"({"t": "shot.png", "n": {"x": 1}})";
    // In the dollar form each expression is closed by $, and \$ gives a literal dollar.
    QTest::newRow("older form") << "$json:a.b[0].u$-$filename$-\\$5" << true << json << "x-shot.png-$5";
    QTest::newRow("older regex from the list")
        << "$regex:1|1$/$regex:2|word$" << true << QByteArray("id=7 go!") << "7/go";
    // The dollar form leaves braces alone, so {json:a} is plain text there.
    QTest::newRow("braces are text in the older form") << "{json:a}" << true << json << "{json:a}";
}

void TestCustomUploader::Expressions()
{
    QFETCH(QString, text);
    QFETCH(bool, dollars);
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);
    QCOMPARE(Evaluate(text, dollars ? TUploaderSyntax::Dollars : TUploaderSyntax::Braces, body), expected);
}

void TestCustomUploader::ExpressionErrors_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("dollars");
    QTest::addColumn<QString>("error");
    QTest::newRow("unknown name") << "{jsn:url}" << false << "Unknown expression \"jsn\"";
    QTest::newRow("missing brace") << "x{json:a.b" << false << "\"}\" missing";
    QTest::newRow("missing brace, nested") << "{base64:{input}" << false << "\"}\" missing";
    QTest::newRow("no argument") << "{header}" << false << "Wrong number of arguments for \"header\"";
    QTest::newRow("too many") << "{base64:a|b}" << false << "Wrong number of arguments";
    // 100000 nested levels stop at the limit of 32 with an error instead of using up the stack.
    QTest::newRow("nested too deep") << QString("{base64:").repeated(100000) + "x" +
                                            QString("}").repeated(100000)
                                     << false << "nested more than 32 deep";
    QTest::newRow("bad pattern") << "{regex:(ab|1}" << false << "Invalid regular expression";
    // $regex:3$ refers to a third pattern, but the list Evaluate passes holds only two.
    QTest::newRow("older: pattern not in the list") << "$regex:3|1$" << true << "names no pattern";
    QTest::newRow("older: not closed") << "$json:a" << true << "\"$\" missing";
}

void TestCustomUploader::ExpressionErrors()
{
    QFETCH(QString, text);
    QFETCH(bool, dollars);
    QFETCH(QString, error);
    try {
        // The error may come from parsing or from evaluation; either must raise EUploaderError
        // with the expected text.
        Evaluate(text, dollars ? TUploaderSyntax::Dollars : TUploaderSyntax::Braces, "{}");
        QFAIL("accepted");
    } catch (const EUploaderError& e) {
        QVERIFY2(e.Text().contains(error), qPrintable(e.Text()));
    }
}

void TestCustomUploader::FileNameStaysInItsPlace_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<TValuePlace>("place");
    QTest::addColumn<bool>("allowed");
    // Each row puts the file name in the given place, and a name with a character that could break
    // out of that place is refused.
    QTest::newRow("generated name anywhere")
        << "0C4B6E2A-11F0-4C1A-9D3E-5A7B8C9D0E1F.jpg" << TValuePlace::Address << true;
    QTest::newRow("spaces, accents, quote mark in a form")
        << "Été à l'eau.png" << TValuePlace::FormField << true;
    QTest::newRow("quote in a header") << "a\".png" << TValuePlace::Header << false;
    QTest::newRow("line break in a header") << "a\r\nX-Evil: 1.png" << TValuePlace::Header << false;
    QTest::newRow("slash in a form field") << "../a.png" << TValuePlace::FormField << false;
    QTest::newRow("backslash in JSON") << "a\\.png" << TValuePlace::JsonBody << false;
    // A question mark would start a query in an address, but it is allowed inside a query value.
    QTest::newRow("question mark in an address") << "a?x=1.png" << TValuePlace::Address << false;
    QTest::newRow("question mark in a query value") << "a?x=1.png" << TValuePlace::Query << true;
    QTest::newRow("ampersand in XML") << "a&b.png" << TValuePlace::XmlBody << false;
    QTest::newRow("anything in a message") << "a\"/\n.png" << TValuePlace::Text << true;
}

void TestCustomUploader::FileNameStaysInItsPlace()
{
    QFETCH(QString, name);
    QFETCH(TValuePlace, place);
    QFETCH(bool, allowed);
    TUploaderContext context;
    context.FileName = name;
    const auto e = TUploaderExpression::Parse("x={filename}", TUploaderSyntax::Braces);
    try {
        // When a name is accepted it is inserted unchanged, with no escaping for these places.
        QCOMPARE(e.Evaluate(context, place), "x=" + name);
        QVERIFY(allowed);
    } catch (const EUploaderError& error) {
        QVERIFY2(!allowed, qPrintable(error.Text()));
        // A refusal must carry this message and no line break, even when the refused name held
        // one.
        QVERIFY2(error.Text().contains("cannot be sent by this uploader"), qPrintable(error.Text()));
        QVERIFY(!error.Text().contains('\n'));
    }
}

void TestCustomUploader::QuestionsAskedOnceAndCancel()
{
    const auto e = TUploaderExpression::Parse("{prompt:Album|Main}/{select:a|b}/{prompt:Album|Main}",
                                              TUploaderSyntax::Braces);
    // With neither Prompt nor Select set, prompt gives its default and select gives its first
    // option.
    TUploaderContext headless;
    QCOMPARE(e.Evaluate(headless, TValuePlace::Text), "Main/a/Main");

    TUploaderContext asked;
    int prompts = 0;
    // The same prompt appears twice but is asked only once, and its answer fills both places, as
    // the count of 1 shows.
    asked.Prompt = [&](const QString& title, const QString& value) -> std::optional<QString> {
        ++prompts;
        return title + "=" + value + "!";
    };
    asked.Select = [](const QStringList& options) -> std::optional<QString> { return options.last(); };
    QCOMPARE(e.Evaluate(asked, TValuePlace::Text), "Album=Main!/b/Album=Main!");
    QCOMPARE(prompts, 1);

    TUploaderContext cancelled;
    // A Select that returns no value cancels the whole evaluation with EUploaderCancelled rather
    // than giving empty text.
    cancelled.Select = [](const QStringList&) -> std::optional<QString> { return std::nullopt; };
    QVERIFY_THROWS_EXCEPTION(EUploaderCancelled, e.Evaluate(cancelled, TValuePlace::Text));
}

void TestCustomUploader::BodyValuesAreEscaped()
{
    // Only what expressions give is escaped; the file's own text is the body's syntax.
    QCOMPARE(Evaluate(R"({"t":"{input}\n"})", TUploaderSyntax::Braces, {}, TValuePlace::JsonBody),
             R"({"t":"a \"quoted\" <b>&\n"})");
    // Inside an attribute the quotes, brackets and ampersand become entities, while base64 of x is
    // eA==, which needs none.
    QCOMPARE(Evaluate("<t a=\"{input}\">{base64:x}</t>", TUploaderSyntax::Braces, {}, TValuePlace::XmlBody),
             "<t a=\"a &quot;quoted&quot; &lt;b&gt;&amp;\">eA==</t>");
}

void TestCustomUploader::Fixtures_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("importError");
    QTest::addColumn<long>("status");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("thumbnail");
    QTest::addColumn<QString>("deletion");
    QTest::addColumn<QString>("replyError");
    // Rows with an import error stop after Parse, so their status and link columns are never read.
    QTest::newRow("JSON, link deep in an array") << "json-deep"
                                                 << "" << 200L << "https://img.example.test/i/88412.png"
                                                 << "https://img.example.test/t/88412.png"
                                                 << "https://img.example.test/delete/88412/k9"
                                                 << "";
    QTest::newRow("older file without version") << "old-no-version"
                                                << "" << 200L << "https://old.example.test/f/Zq8.png"
                                                << "https://old.example.test/f/Zq8.th.png"
                                                << ""
                                                << "";
    QTest::newRow("RegexList") << "regex-list"
                               << "" << 200L << "https://regex.example.test/v/4f2a.png"
                               << ""
                               << "https://regex.example.test/delete/Xy72q"
                               << "";
    QTest::newRow("plain-text reply") << "plain-text"
                                      << "" << 200L << "https://paste.example.test/x/9Qe1.png"
                                      << ""
                                      << ""
                                      << "";
    QTest::newRow("deletion link in a header") << "deletion-link"
                                               << "" << 200L << "https://hdr.example.test/v/abc.png"
                                               << ""
                                               << "https://d.example.test/1"
                                               << "";
    // With an error status the message gives the HTTP status followed by the host's own error
    // text, on a new line.
    QTest::newRow("error status with ErrorMessage")
        << "error-message"
        << "" << 413L << ""
        << ""
        << ""
        << "refused the picture (HTTP 413):\r\nFile too large (413)";
    // The same file under status 200 but with no link is still refused, and the message then
    // leaves out the HTTP status.
    QTest::newRow("success status, no link, ErrorMessage") << "error-message"
                                                           << "" << 200L << ""
                                                           << ""
                                                           << ""
                                                           << "refused the picture:\r\nFile too large (413)";
    // This row swaps in a reply holding only an error, so no address is found and the start of the
    // body is quoted in the message.
    QTest::newRow("reply without link") << "json-deep"
                                        << "" << 200L << ""
                                        << ""
                                        << ""
                                        << "holds no http or https address:\r\n{\"error\"";
    // The import error names the field that mixes brace and dollar expressions.
    QTest::newRow("mixed syntax") << "mixed-syntax"
                                  << "ThumbnailURL: the file mixes the two forms" << 0L << ""
                                  << ""
                                  << ""
                                  << "";
    QTest::newRow("not JSON") << "not-json"
                              << "The file is not a custom uploader:" << 0L << ""
                              << ""
                              << ""
                              << "";
}

void TestCustomUploader::Fixtures()
{
    QFETCH(QString, file);
    QFETCH(QString, importError);
    QFETCH(long, status);
    QFETCH(QString, url);
    QFETCH(QString, thumbnail);
    QFETCH(QString, deletion);
    QFETCH(QString, replyError);
    TCustomUploader u;
    try {
        u = TCustomUploaderFile::Parse(Fixture(file + ".sxcu"));
        QVERIFY2(importError.isEmpty(), "accepted");
    } catch (const EUploaderError& e) {
        QVERIFY2(!importError.isEmpty() && e.Text().contains(importError), qPrintable(e.Text()));
        return;
    }
    TUploaderReply reply;
    reply.Status = status;
    // The data tag picks the substitute body for the one row without a stored reply of its own.
    reply.Body = QTest::currentDataTag() == QByteArray("reply without link") ? R"({"error":"quota"})"
                                                                             : Fixture(file + ".reply");
    // The deletion-link file takes its deletion address from this header.
    reply.Headers = {{"X-Delete-Url", "https://d.example.test/1"}};
    TUploaderContext context;
    context.FileName = "shot.png";
    context.Reply = &reply;
    try {
        const TUploadLinks links = ReadUploadLinks(u, context);
        // On success the row must expect no error, and the found URL is printed otherwise.
        QVERIFY2(replyError.isEmpty(), qPrintable(links.Url));
        QCOMPARE(links.Url, url);
        QCOMPARE(links.ThumbnailUrl, thumbnail);
        QCOMPARE(links.DeletionUrl, deletion);
    } catch (const EUploaderError& e) {
        QVERIFY2(!replyError.isEmpty() && e.Text().contains(replyError), qPrintable(e.Text()));
    }
}

void TestCustomUploader::Refusals_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("error");
    // Each row appends these fields, so the refusal comes only from the part under test.
    const QByteArray tail = R"(, "Version": "14.0.0", "FileFormName": "f"})";
    QTest::newRow("ftp address") << R"({"RequestURL": "ftp://h.example.test/up")" + tail
                                 << "not an http or https";
    QTest::newRow("file address") << R"({"RequestURL": "file:///etc/passwd")" + tail
                                  << "not an http or https";
    // An address whose scheme comes from an expression is refused like a fixed ftp or file
    // address.
    QTest::newRow("scheme from an expression")
        << R"({"RequestURL": "{prompt:Address|http://h}/up")" + tail << "not an http or https";
    QTest::newRow("no address") << QByteArray(R"({"Version": "14.0.0", "FileFormName": "f"})")
                                << "no RequestURL";
    QTest::newRow("unknown method") << R"({"RequestURL": "https://h", "RequestMethod": "TRACE")" + tail
                                    << "Unknown request method \"TRACE\"";
    QTest::newRow("unknown body") << R"({"RequestURL": "https://h", "Body": "Form")" + tail
                                  << "Unknown body kind";
    QTest::newRow("multipart without file field")
        << QByteArray(R"({"RequestURL": "https://h", "Version": "14.0.0", "Body": "MultipartFormData"})")
        << "no FileFormName";
    QTest::newRow("no pictures") << R"({"RequestURL": "https://h", "DestinationType": "URLShortener")" + tail
                                 << "takes no pictures";
    QTest::newRow("header line break")
        << R"({"RequestURL": "https://h", "Headers": {"A": "x\r\nB: y"})" + tail << "holds a line break";
    QTest::newRow("header name") << R"({"RequestURL": "https://h", "Headers": {"A B": "x"})" + tail
                                 << "cannot name a header";
    // Request fields may not read the reply, and the error names both the field and its key.
    QTest::newRow("request reads the reply")
        << R"({"RequestURL": "https://h", "Arguments": {"a": "{response}"})" + tail
        << "Arguments[a] cannot read the reply";
    QTest::newRow("bad expression names its field")
        << R"({"RequestURL": "https://h", "URL": "{json:a")" + tail << "URL: \"}\" missing";
    // Without a Version the file counts as older and uses the dollar form, so a brace expression
    // in it counts as mixing the forms.
    QTest::newRow("older file, newer expression")
        << QByteArray(R"({"RequestURL": "https://h", "FileFormName": "f",
        "Arguments": {"n": "{filename}"}})")
        << "Arguments[n]: the file mixes";
    QTest::newRow("object where a text goes")
        << R"({"RequestURL": "https://h", "Arguments": {"a": {}})" + tail
        << "\"Arguments[a]\" must be a text";
    QTest::newRow("array") << QByteArray("[]") << "holds no JSON object";
    QTest::newRow("version")
        << QByteArray(R"({"RequestURL": "https://h", "Version": "latest", "FileFormName": "f"})")
        << "Unknown version";
}

void TestCustomUploader::Refusals()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, error);
    try {
        TCustomUploaderFile::Parse(json);
        QFAIL("accepted");
    } catch (const EUploaderError& e) {
        QVERIFY2(e.Text().contains(error), qPrintable(e.Text()));
    }
}

void TestCustomUploader::OlderFilesRules_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("method");
    QTest::addColumn<TUploaderBody>("body");
    QTest::addColumn<TUploaderSyntax>("syntax");
    // Before version 13, RequestType gives the method in upper case and a FileFormName makes the
    // body multipart; a file with no Version counts as older.
    QTest::newRow("RequestType, file field: multipart")
        << QByteArray(R"({"RequestURL": "https://h", "RequestType": "put", "FileFormName": "f"})") << "PUT"
        << TUploaderBody::MultipartFormData << TUploaderSyntax::Dollars;
    // With no FileFormName, an older file's body is form-encoded.
    QTest::newRow("no file field: form-encoded")
        << QByteArray(R"({"Version": "12.4.1", "RequestURL": "https://h", "Arguments": {"u": "$input$"}})")
        << "POST" << TUploaderBody::FormURLEncoded << TUploaderSyntax::Dollars;
    // Version 13 reads RequestMethod and Body but still uses dollar expressions.
    QTest::newRow("13: RequestMethod and Body, older expressions")
        << QByteArray(
               R"({"Version": "13.7.0", "RequestURL": "https://h", "RequestMethod": "PATCH", "Body": "JSON"})")
        << "PATCH" << TUploaderBody::JSON << TUploaderSyntax::Dollars;
    // From version 14 on, the major number alone is enough, expressions use braces and the method
    // defaults to POST.
    QTest::newRow("14, no method: POST")
        << QByteArray(R"({"Version": "14", "RequestURL": "https://h", "Body": "Binary"})") << "POST"
        << TUploaderBody::Binary << TUploaderSyntax::Braces;
}

void TestCustomUploader::OlderFilesRules()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, method);
    QFETCH(TUploaderBody, body);
    QFETCH(TUploaderSyntax, syntax);
    const TCustomUploader u = TCustomUploaderFile::Parse(json);
    QCOMPARE(u.RequestMethod, method);
    QCOMPARE(u.Body, body);
    QCOMPARE(u.Syntax(), syntax);
}

void TestCustomUploader::WriteGivesTheSameUploader_data()
{
    QTest::addColumn<QString>("file");
    // Each of these files imports without error, so each is written back and compared.
    for (const char* name : {"json-deep", "old-no-version", "regex-list", "plain-text", "deletion-link"})
        QTest::newRow(name) << name;
}

void TestCustomUploader::WriteGivesTheSameUploader()
{
    QFETCH(QString, file);
    const TCustomUploader u = TCustomUploaderFile::Parse(Fixture(file + ".sxcu"));
    const QByteArray written = TCustomUploaderFile::Write(u);
    // Parsing what Write produced must give an uploader equal to the one written.
    QCOMPARE(TCustomUploaderFile::Parse(written), u);
    // An older file stays older: the same keys, the same expressions.
    QCOMPARE(written.contains("\"RequestType\""), u.MajorVersion() < 13);
    QCOMPARE(written.contains("\"Body\""), u.MajorVersion() >= 13);
}

QTEST_GUILESS_MAIN(TestCustomUploader)
#include "tst_uCustomUploader.moc"
