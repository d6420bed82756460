/*
 * Tests uploads through custom uploaders against a local HTTP server. The server answers from the
 * .reply fixtures copied into its root and keeps a record of every request, which it returns as
 * JSON from /recorded: the method, the path, the headers as name/value pairs and the body in
 * base64. Each test builds a TCustomUploader in one of two ways: from an .sxcu fixture with its
 * RequestURL pointed at the server, or from inline JSON whose %1 becomes the server's base
 * address. It then runs TCustomUpload::Upload with a TUploaderContext and a TCurlTransfer and
 * compares the links, the error text or the last recorded request. The expected results show that
 * query parameters such as _status, _type and _header change the server's answer. initTestCase
 * must run first: it starts the server, copies the replies and writes the picture the bodies are
 * compared with.
 */
#include "net/uCustomUpload.h"
#include "net/uHttpClient.h"
#include "tests/support/uLocalHttpServer.h"
#include "tests/support/uTestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

// Uploads through custom uploaders to a local server that answers as image hosts do and
// records each request, its body byte for byte.
class TestCustomUpload : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void MultipartArrivesByteForByte();
    void RawBodiesArriveByteForByte_data();
    void RawBodiesArriveByteForByte();
    void RepliesGiveLinks_data();
    void RepliesGiveLinks();
    void RedirectsFollowedButNeverToPlainHttp();
    void RefusedBeforeAnythingIsSent_data();
    void RefusedBeforeAnythingIsSent();
    void ProgressThenCancel();
    void DeletionAddressIsOpened();

private:
    QJsonArray Recorded();
    TCustomUploader Uploader(const QString& json);
    TCustomUploader Fixture(const QString& name, const QString& path);

    // Started once and shared by every test, so its record grows across tests: tests read the last
    // entry, or compare counts taken before and after.
    TLocalHttpServer http{TLocalHttpServer::Http};
    // Holds the picture and the large file of ProgressThenCancel; QTemporaryDir removes it with
    // the test object.
    QTemporaryDir work;
    // The space in "local name.png" is kept on purpose: RepliesGiveLinks expects exactly this name
    // as the default FileName.
    QString picture;
    QByteArray pictureBytes;
};

void TestCustomUpload::initTestCase()
{
    // The whole test case stops here if the server cannot start, since every later test talks to
    // it.
    QVERIFY2(http.Start(), qPrintable(http.ErrorText()));
    const QDir fixtures(TestSupport::FixturePath("uploaders"));
    // Each reply fixture becomes reachable as /upload/<name>.reply on the server.
    for (const QString& name : fixtures.entryList({"*.reply"}))
        QVERIFY(QFile::copy(fixtures.filePath(name), http.Root() + "/" + name));
    // Every byte value, line breaks and a boundary-like line: the body must come through untouched.
    for (int i = 0; i < 256; ++i)
        pictureBytes += char(i);
    pictureBytes += "\r\n--boundary\r\n\0end";
    // Written once and reused by every upload test; only its bytes, not its name, reach the server
    // when a context sets FileName.
    picture = work.filePath("local name.png");
    QFile file(picture);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // No explicit close: QFile closes and flushes when it leaves scope at the end of this
    // function, before any test reads the file.
    file.write(pictureBytes);
}

QJsonArray TestCustomUpload::Recorded()
{
    // The record is fetched with a separate THttpClient, not the transfer under test. The
    // before/after count comparisons elsewhere require that these reads add no entries of their
    // own.
    return QJsonDocument::fromJson(THttpClient().Get(http.Url("/recorded"))).array();
}

TCustomUploader TestCustomUpload::Uploader(const QString& json)
{
    // The JSON's %1 is replaced by the server's address with an empty path, so "%1/upload/x.reply"
    // becomes a full address on the local server.
    return TCustomUploaderFile::Parse(json.arg(http.Url("")).toUtf8());
}

TCustomUploader TestCustomUpload::Fixture(const QString& name, const QString& path)
{
    QFile file(TestSupport::FixturePath("uploaders/" + name + ".sxcu"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("no fixture %s", qPrintable(name));
    TCustomUploader u = TCustomUploaderFile::Parse(file.readAll());
    // The fixture's own address is replaced, so no fixture ever contacts a real host.
    u.RequestURL = http.Url(path);
    return u;
}

// Matches names case-insensitively and returns the first pair found. An absent header gives an
// empty QString, which is what the bodiless rows compare Content-Type against.
static QString HeaderOf(const QJsonObject& request, const QString& name)
{
    for (const QJsonValue& pair : request["headers"].toArray())
        if (pair[0].toString().compare(name, Qt::CaseInsensitive) == 0)
            return pair[1].toString();
    return QString();
}

static QByteArray BodyOf(const QJsonObject& request)
{
    // The record carries the body in base64 so that every byte value survives the JSON.
    return QByteArray::fromBase64(request["body"].toString().toLatin1());
}

void TestCustomUpload::MultipartArrivesByteForByte()
{
    // The address carries "?x=1#top". The expected path below shows that the fragment is not sent
    // and that the fixture's parameter is appended after the existing query with "&".
    TCustomUpload upload(Fixture("json-deep", "/upload/json-deep.reply?x=1#top"));
    TUploaderContext context;
    // The expected body carries this name as the title field and as the file part's filename, so
    // the local name never appears.
    context.FileName = "0C4B6E2A.png";
    TCurlTransfer transfer;
    const TUploadLinks links = upload.Upload(picture, context, transfer);
    QCOMPARE(links.Url, "https://img.example.test/i/88412.png");
    QCOMPARE(links.DeletionUrl, "https://img.example.test/delete/88412/k9");

    const QJsonObject request = Recorded().last().toObject();
    QCOMPARE(request["method"].toString(), "POST");
    QCOMPARE(request["path"].toString(), "/upload/json-deep.reply?x=1&album=screens");
    QCOMPARE(HeaderOf(request, "Authorization"), "Bearer tok-123");
    const QString type = HeaderOf(request, "Content-Type");
    QVERIFY2(type.startsWith("multipart/form-data; boundary="), qPrintable(type));
    // The boundary is read back from Content-Type, so the test does not depend on how the uploader
    // chooses it; each delimiter is "--" followed by the boundary.
    const QByteArray b = "--" + type.section('=', 1).toLatin1();
    // Compared byte for byte, so the order of the parts matters: title, then visibility, then the
    // file part with its image/png type. Each part ends in CR LF, and the final delimiter carries
    // a trailing "--".
    const QByteArray expected =
        b + "\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\n0C4B6E2A.png\r\n" + b +
        "\r\nContent-Disposition: form-data; name=\"visibility\"\r\n\r\npublic\r\n" + b +
        "\r\nContent-Disposition: form-data; name=\"source\"; filename=\"0C4B6E2A.png\"\r\n"
        "Content-Type: image/png\r\n\r\n" +
        pictureBytes + "\r\n" + b + "--\r\n";
    QCOMPARE(BodyOf(request), expected);
}

void TestCustomUpload::RawBodiesArriveByteForByte_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("body"); // "FILE": the picture's bytes
    // Ends inside the RequestURL string, so each row continues either the query or the closing
    // quote. Every row gets the same plain-text reply, which the test function checks as the link.
    const QString head =
        R"({"Version": "14.0.0", "RequestURL": "%1/upload/plain-text.reply?_type=text/plain)";
    // {filename} is substituted both in the query and in a header value, which the test function
    // checks separately for this row.
    QTest::newRow("binary, PUT, name in address and header")
        << head + R"(&n={filename}", "RequestMethod": "PUT", "Body": "Binary",
                      "Headers": {"Content-Disposition": "attachment; filename=\"{filename}\""}})"
        << "PUT"
        << "/upload/plain-text.reply?_type=text/plain&n=shot.png"
        << "image/png" << QByteArray("FILE");
    // A Content-Type header of the uploader's own replaces the image/png that the first row
    // receives.
    QTest::newRow("binary, POST, own type")
        << head + R"(", "Body": "Binary", "Headers": {"Content-Type": "application/x-picture"}})"
        << "POST"
        << "/upload/plain-text.reply?_type=text/plain"
        << "application/x-picture" << QByteArray("FILE");
    // Worked example of the encoding: "a b" becomes a%20b, with a space as %20 rather than "+",
    // and "x&y=z+1" becomes x%26y%3Dz%2B1.
    QTest::newRow("form-encoded")
        << head + R"(", "Body": "FormURLEncoded", "Arguments": {"a b": "x&y=z+1", "n": "{filename}"}})"
        << "POST"
        << "/upload/plain-text.reply?_type=text/plain"
        << "application/x-www-form-urlencoded" << QByteArray("a%20b=x%26y%3Dz%2B1&n=shot.png");
    QTest::newRow("JSON, PATCH")
        << head + R"(", "RequestMethod": "PATCH", "Body": "JSON", "Data": "{\"name\": \"{input}\"}"})"
        << "PATCH"
        << "/upload/plain-text.reply?_type=text/plain"
        << "application/json" << QByteArray(R"({"name": "say \"hi\" \\o/"})");
    // In XML the quotes become &quot;, while the backslash and the slash pass unchanged.
    QTest::newRow("XML") << head + R"(", "Body": "XML", "Data": "<a n=\"{filename}\">{input}</a>"})"
                         << "POST"
                         << "/upload/plain-text.reply?_type=text/plain"
                         << "application/xml" << QByteArray("<a n=\"shot.png\">say &quot;hi&quot; \\o/</a>");
    // Without a body the request carries no Content-Type, so the expected type is empty and so is
    // the body.
    QTest::newRow("no body, DELETE") << head + R"(", "RequestMethod": "DELETE", "Body": "None"})"
                                     << "DELETE"
                                     << "/upload/plain-text.reply?_type=text/plain"
                                     << "" << QByteArray();
    QTest::newRow("no body, GET, query from Parameters")
        << head + R"(", "RequestMethod": "GET", "Body": "None", "Parameters": {"q": "é & {input}"}})"
        << "GET"
        << "/upload/plain-text.reply?_type=text/plain&q=%C3%A9%20%26%20say%20%22hi%22%20%5Co%2F"
        << "" << QByteArray();
}

void TestCustomUpload::RawBodiesArriveByteForByte()
{
    QFETCH(QString, json);
    QFETCH(QString, method);
    QFETCH(QString, path);
    QFETCH(QString, type);
    QFETCH(QByteArray, body);
    TCustomUpload upload(Uploader(json));
    TUploaderContext context;
    context.FileName = "shot.png";
    context.Input = "say \"hi\" \\o/";
    TCurlTransfer transfer;
    // Every row uses plain-text.reply, so the link is the same each time; the row's own values are
    // then checked on the recorded request.
    QCOMPARE(upload.Upload(picture, context, transfer).Url, "https://paste.example.test/x/9Qe1.png");
    const QJsonObject request = Recorded().last().toObject();
    QCOMPARE(request["method"].toString(), method);
    QCOMPARE(request["path"].toString(), path);
    QCOMPARE(HeaderOf(request, "Content-Type"), type);
    // A body of "FILE" is compared with the picture's bytes; any other value is compared as
    // written.
    QCOMPARE(BodyOf(request), body == "FILE" ? pictureBytes : body);
    // Only this row sets Content-Disposition, so only this row checks it.
    if (QTest::currentDataTag() == QByteArray("binary, PUT, name in address and header"))
        QCOMPARE(HeaderOf(request, "Content-Disposition"), "attachment; filename=\"shot.png\"");
}

void TestCustomUpload::RepliesGiveLinks_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("link"); // or a part of the error
    // A fixture without a Version field must still parse and give its link.
    QTest::newRow("older file without version") << "old-no-version"
                                                << "/upload/old-no-version.reply"
                                                << "https://old.example.test/f/Zq8.png";
    QTest::newRow("RegexList over HTML") << "regex-list"
                                         << "/upload/regex-list.reply?_type=text/html"
                                         << "https://regex.example.test/v/4f2a.png";
    // The server adds the header named in _header; the expected text joins Url and DeletionUrl
    // with a space, as the test function builds it.
    QTest::newRow("deletion link in a header")
        << "deletion-link"
        << "/upload/deletion-link.reply?_header=X-Delete-Url:https://hdr.example.test/d/1"
        << "https://hdr.example.test/v/abc.png https://hdr.example.test/d/1";
    QTest::newRow("error with ErrorMessage") << "error-message"
                                             << "/upload/error-message.reply?_status=413"
                                             << "refused the picture (HTTP 413):\r\nFile too large (413)";
    // The json-deep uploader gets a plain-text reply with status 500; the error must show the
    // status and the reply.
    QTest::newRow("server error, reply shown") << "json-deep"
                                               << "/upload/plain-text.reply?_status=500"
                                               << "(HTTP 500):\r\nhttps://paste.example.test/x/9Qe1.png";
    // A status of success whose reply holds no address must still end in an EUploaderError that
    // quotes the reply.
    QTest::newRow("reply without address") << "json-deep"
                                           << "/upload/error-message.reply"
                                           << "holds no http or https address:\r\n{\"success\": false";
}

void TestCustomUpload::RepliesGiveLinks()
{
    QFETCH(QString, fixture);
    QFETCH(QString, path);
    QFETCH(QString, link);
    TCustomUpload upload(Fixture(fixture, path));
    TUploaderContext context;
    TCurlTransfer transfer;
    QString got;
    try {
        const TUploadLinks links = upload.Upload(picture, context, transfer);
        // The success and failure paths are turned into one string, so a single "contains" check
        // covers links and error texts alike.
        got = links.DeletionUrl.isEmpty() ? links.Url : links.Url + ' ' + links.DeletionUrl;
    } catch (const EUploaderError& e) {
        got = e.Text();
    }
    QVERIFY2(got.contains(link), qPrintable(got));
    // Without a name of its own, the host sees the file's.
    QCOMPARE(context.FileName, "local name.png");
}

void TestCustomUpload::RedirectsFollowedButNeverToPlainHttp()
{
    // With URL set to {responseurl}, the link is the final address after redirects rather than
    // anything parsed from the reply.
    TCustomUpload upload(Uploader(R"({"Version": "14.0.0", "Body": "Binary", "URL": "{responseurl}",
        "RequestURL": "%1/moved?to=/upload/plain-text.reply"})"));
    TUploaderContext context;
    TCurlTransfer transfer;
    QCOMPARE(upload.Upload(picture, context, transfer).Url, http.Url("/upload/plain-text.reply"));
    const QJsonArray recorded = Recorded();
    // The second-to-last request is the POST to /moved, and the last is a GET to the target, so
    // the redirect was followed with a GET.
    QCOMPARE(recorded[recorded.size() - 2].toObject()["method"].toString(), "POST");
    QCOMPARE(recorded.last().toObject()["method"].toString(), "GET");

    TLocalHttpServer https(TLocalHttpServer::Https);
    QVERIFY2(https.Start(), qPrintable(https.ErrorText()));
    // Lets the transfer accept the certificate of the local https server.
    qputenv("CURL_CA_BUNDLE", https.CaBundle().toLocal8Bit());
    TCustomUploader u = Uploader(R"({"Version": "14.0.0", "Body": "Binary", "RequestURL": "%1"})");
    // An https address that redirects to a plain http one; the upload must not follow it.
    u.RequestURL = https.Url("/moved?to=") + http.Url("/upload/plain-text.reply");
    const qsizetype before = Recorded().size();
    QVERIFY_THROWS_EXCEPTION(ENetError, TCustomUpload(u).Upload(picture, context, transfer));
    // The https server took the upload; its redirect was not followed.
    const QJsonArray secure = QJsonDocument::fromJson(THttpClient().Get(https.Url("/recorded"))).array();
    // Unset only after the https record has been fetched, since that fetch also needs the bundle.
    qunsetenv("CURL_CA_BUNDLE");
    QCOMPARE(secure.size(), 1);
    QCOMPARE(secure[0].toObject()["method"].toString(), "POST");
    // The plain http server saw nothing from this upload.
    QCOMPARE(Recorded().size(), before);
}

void TestCustomUpload::RefusedBeforeAnythingIsSent_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("error");
    // Ends after ", " so each row adds further members. The "slash" row chops the last three
    // characters to reopen the RequestURL string.
    const QString head = R"({"Version": "14.0.0", "RequestURL": "%1/upload/plain-text.reply", )";
    // Without a Body entry the upload is multipart, and a quote in the filename would end the
    // Content-Disposition value.
    QTest::newRow("quote in the multipart file name") << head + R"("FileFormName": "f"})"
                                                      << "a\".png"
                                                      << ""
                                                      << "its character \" would end the form field";
    // The input is substituted into a header; its CR LF would start another header.
    QTest::newRow("line break in a header from the input")
        << head + R"("Body": "Binary", "Headers": {"X-Note": "{input}"}})"
        << "a.png"
        << "a\r\nX-Evil: 1"
        << "The header X-Note holds a line break";
    // Traced: the address becomes .../plain-text.reply/{filename}, and the name "../a.png" would
    // leave that path.
    QTest::newRow("slash in the address") << head.chopped(3) + R"(/{filename}", "Body": "Binary"})"
                                          << "../a.png"
                                          << ""
                                          << "would end the address";
    QTest::newRow("address from the input")
        << R"({"Version": "14.0.0", "RequestURL": "http://h{input}", "Body": "None"})"
        << "a.png"
        << ":99999"
        << "is not an http or https address";
}

void TestCustomUpload::RefusedBeforeAnythingIsSent()
{
    QFETCH(QString, json);
    QFETCH(QString, name);
    QFETCH(QString, input);
    QFETCH(QString, error);
    const qsizetype before = Recorded().size();
    TUploaderContext context;
    context.FileName = name;
    context.Input = input;
    TCurlTransfer transfer;
    try {
        TCustomUpload(Uploader(json)).Upload(picture, context, transfer);
        QFAIL("sent");
    } catch (const EUploaderError& e) {
        QVERIFY2(e.Text().contains(error), qPrintable(e.Text()));
    }
    // Refused before sending: the server recorded nothing new.
    QCOMPARE(Recorded().size(), before);
}

void TestCustomUpload::ProgressThenCancel()
{
    // Read by the server at about 256 KiB a second: 8 MiB would take half a minute.
    const QString big = work.filePath("big.png");
    QFile file(big);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(8 * 1024 * 1024, 'p'));
    file.close();
    TCustomUpload upload(Fixture("json-deep", "/upload-slow/json-deep.reply"));
    TUploaderContext context;
    TCurlTransfer transfer;
    qint64 reportedTotal = 0;
    // Runs during the transfer. It keeps the last total and aborts from inside the handler once
    // more than 1 MiB is done.
    connect(&transfer, &TCurlTransfer::Progress, this, [&](qint64 done, qint64 total) {
        reportedTotal = total;
        if (done > 1024 * 1024)
            transfer.Abort();
    });
    QElapsedTimer clock;
    clock.start();
    try {
        upload.Upload(big, context, transfer);
        QFAIL("not cancelled");
    } catch (const ENetError& e) {
        QCOMPARE(e.Text(), "Operation aborted");
    }
    // Well under the half minute a full upload would take, so the abort took effect promptly.
    QVERIFY2(clock.elapsed() < 20000, qPrintable(QString::number(clock.elapsed())));
    // The total exceeds the file's 8 MiB because the multipart framing adds bytes around it.
    QVERIFY(reportedTotal > 8 * 1024 * 1024);
}

void TestCustomUpload::DeletionAddressIsOpened()
{
    TCurlTransfer transfer;
    // Opening a deletion address sends a plain GET to it.
    TCustomUpload::Delete(http.Url("/delete/88412/k9"), transfer);
    const QJsonObject request = Recorded().last().toObject();
    QCOMPARE(request["method"].toString(), "GET");
    QCOMPARE(request["path"].toString(), "/delete/88412/k9");
    try {
        // A status of failure becomes an ENetError that quotes the status line.
        TCustomUpload::Delete(http.Url("/upload/plain-text.reply?_status=404"), transfer);
        QFAIL("no error");
    } catch (const ENetError& e) {
        QVERIFY2(e.Text().contains("HTTP/1.1 404"), qPrintable(e.Text()));
    }
    // An address that is neither http nor https is refused with EUploaderError instead of a
    // network error.
    QVERIFY_THROWS_EXCEPTION(EUploaderError, TCustomUpload::Delete("javascript:alert(1)", transfer));
}

QTEST_GUILESS_MAIN(TestCustomUpload)
#include "tst_uCustomUpload.moc"
