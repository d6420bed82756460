/*
 * Tests TSettingsFile: where the settings folder and INI file go, reading a TIniFile into
 * TSettingsFields, and writing the fields back. Text is supplied with SetText and read back with
 * Text(), which uses CRLF line ends. Reading overwrites fields, falling back to defaults where a
 * key is absent or unreadable. Writing updates keys in place, keeps keys and sections it does not
 * know, appends its own missing keys after them, and leaves out several optional keys until they
 * are set or already present. FTP server and password pass through TKey, so init clears
 * VELBROOK_DEFAULT_KEY before each test.
 */
#include "settings/uKey.h"
#include "settings/uSettingsFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {
QByteArray Crlf(QByteArray text)
{
    // Text() ends lines with CRLF, so expected texts are written with \n and converted here.
    return text.replace("\n", "\r\n");
}

// Compared byte for byte with a save of default fields: Main, FTP and Position in that order, each
// followed by a blank line. Empty strings give empty values, and the empty password stays empty
// because encrypting nothing gives nothing. No Editor section, Shortener, Save folder or protocol
// keys appear.
const QByteArray kDefaultsFile =
    Crlf("[Main]\nJPEG=1\nBeep=1\nBackground as file=0\nColor=0\nRun at startup=0\n"
         "Show guides=1\nCapture mouse=0\nEditor=\n\n"
         "[FTP]\nServer=\nPort=21\nUsername=\nPassword=\nFolder=\nPath=\n\n"
         "[Position]\nX=200\nY=200\nWidth=800\nHeight=400\nSplitter=360\n\n");

TIniFile Ini(const QByteArray& text)
{
    // Builds a TIniFile from text as if read from disk; the text may use bare \n, as the
    // hand-edited examples do.
    TIniFile ini;
    ini.SetText(text);
    return ini;
}
} // namespace

class TestSettingsFile : public QObject
{
    Q_OBJECT
private slots:
    void init() { qunsetenv("VELBROOK_DEFAULT_KEY"); }

    void folderAndFileName()
    {
        QTemporaryDir dir;
        // An absolute XDG_CONFIG_HOME is used as the base, with company and product folders below
        // it and a trailing slash, and the folder is created.
        qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
        const QString folder = TSettingsFile::GetSettingsFolder(QStringLiteral("Velbrook"));
        QCOMPARE(folder, dir.path() + QStringLiteral("/Korvath/Velbrook/"));
        QVERIFY(QFileInfo(folder).isDir());

        // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules require, so the
        // folder falls back to HOME/.config.
        qputenv("XDG_CONFIG_HOME", "relative/ignored");
        qputenv("HOME", dir.path().toUtf8());
        QCOMPARE(TSettingsFile::GetSettingsFolder(QStringLiteral("Velbrook")),
                 dir.path() + QStringLiteral("/.config/Korvath/Velbrook/"));

        // The INI name is the program file's base name with its case kept; a suffix such as .exe
        // is dropped, while the dot in a folder such as a.b is not taken for one.
        QCOMPARE(TSettingsFile::IniFileNameFor(folder, QStringLiteral("/usr/bin/velbrook")),
                 folder + QStringLiteral("velbrook.ini"));
        QCOMPARE(TSettingsFile::IniFileNameFor(folder, QStringLiteral("/opt/a.b/Velbrook.exe")),
                 folder + QStringLiteral("Velbrook.ini"));
        QCOMPARE(TSettingsFile::IniFileNameFor(folder, QStringLiteral("/opt/renamed-tool")),
                 folder + QStringLiteral("renamed-tool.ini"));
    }

    void missingFileGivesDefaultsAndFirstSaveWritesAll()
    {
        TIniFile ini;
        TSettingsFields fields;
        fields.bJPEG = false; // everything read must come back to its default
        fields.iFTPPort = 1;
        fields.sFTPServer = QStringLiteral("stale");
        // An empty file has no Height under Position, so the placement does not apply.
        QVERIFY(!TSettingsFile::ReadWindowPlacement(ini, fields));
        TSettingsFile::ReadSettings(ini, fields);
        const TSettingsFields defaults;
        QCOMPARE(fields.bJPEG, true);
        QCOMPARE(fields.iFTPPort, 21);
        QCOMPARE(fields.sFTPServer, QString());
        QCOMPARE(fields.bckBGColorKind(), bckFile);
        QCOMPARE(fields.iColor, 0);
        QCOMPARE(fields.bCaptureMouse, false);
        QCOMPARE(fields.bRunAtStartup, false);
        QCOMPARE(fields.bShowGuides, true);
        QCOMPARE(fields.bBeep, true);

        // A fresh TSettingsFields written into the empty file must give kDefaultsFile byte for
        // byte.
        TSettingsFile::WriteSettings(ini, defaults);
        QCOMPARE(ini.Text(), kDefaultsFile);
    }

    void roundTrip()
    {
        TSettingsFields out;
        out.bJPEG = false;
        out.bBeep = false;
        out.iBGColorKind = bckIgnore;
        // 0x00FF8000 is 16744448 in decimal, the form in which Color is written.
        out.iColor = 0x00FF8000;
        out.bRunAtStartup = true;
        out.bShowGuides = false;
        out.bCaptureMouse = true;
        out.fnEditor = QStringLiteral("/usr/bin/gimp");
        out.sShortener = QStringLiteral("http://127.0.0.1:8080");
        out.sSaveFolder = QStringLiteral("/home/zoé/Images");
        out.sFTPServer = QStringLiteral("ftp.example.org");
        out.iFTPPort = 2121;
        out.sFTPUsername = QStringLiteral("zoé");
        out.sFTPPassword = QStringLiteral("p@ss😀");
        out.sFTPFolder = QStringLiteral("/imgs/");
        out.sHTTPPath = QStringLiteral("https://example.org/imgs/");
        // A negative X, as for a monitor left of the primary one, must survive the round trip.
        out.iSLeft = -1920;
        out.iSTop = 10;
        out.iSWidth = 900;
        out.iSHeight = 500;
        out.iSSplit = 300;
        TIniFile ini;
        TSettingsFile::WriteSettings(ini, out);
        // The server is stored encrypted with the default key; this is the same text as the "host"
        // answer in the key tests.
        QVERIFY(ini.Text().contains("\r\nServer=CoW+mvyDDOUO9ca39uM4h8jgvEQ17UOe9oB9zXGi\r\n"));
        QVERIFY(ini.Text().contains("\r\nColor=16744448\r\n"));

        TSettingsFields in;
        // Read back from the text rather than from the same object, so parsing is exercised too.
        const TIniFile reread = Ini(ini.Text());
        QVERIFY(TSettingsFile::ReadWindowPlacement(reread, in));
        TSettingsFile::ReadSettings(reread, in);
        QCOMPARE(in.bJPEG, out.bJPEG);
        QCOMPARE(in.bBeep, out.bBeep);
        QCOMPARE(in.iBGColorKind, out.iBGColorKind);
        QCOMPARE(in.iColor, out.iColor);
        QCOMPARE(in.bRunAtStartup, out.bRunAtStartup);
        QCOMPARE(in.bShowGuides, out.bShowGuides);
        QCOMPARE(in.bCaptureMouse, out.bCaptureMouse);
        QCOMPARE(in.fnEditor, out.fnEditor);
        QCOMPARE(in.sShortener, out.sShortener);
        QCOMPARE(in.sSaveFolder, out.sSaveFolder);
        QCOMPARE(in.sFTPServer, out.sFTPServer);
        QCOMPARE(in.iFTPPort, out.iFTPPort);
        QCOMPARE(in.sFTPUsername, out.sFTPUsername);
        QCOMPARE(in.sFTPPassword, out.sFTPPassword);
        QCOMPARE(in.sFTPFolder, out.sFTPFolder);
        QCOMPARE(in.sHTTPPath, out.sHTTPPath);
        QCOMPARE(QList<int>({in.iSLeft, in.iSTop, in.iSWidth, in.iSHeight, in.iSSplit}),
                 QList<int>({-1920, 10, 900, 500, 300}));
    }

    void handEditedFile()
    {
        // Hand edits: a comment line, a lower-case section name, spaces around '=', the user's own
        // key, an unreadable port, a password too short to decode, and a line without '=' in
        // another section.
        TIniFile ini = Ini("; my settings\n[main]\nbeep = 0\nMy own key=kept\n\n[FTP]\nServer=\nPort=abc\n"
                           "Password=!!\n[Extra]\nfoo\n");
        TSettingsFields f;
        TSettingsFile::ReadSettings(ini, f);
        // Section and key names match regardless of case, and spaces around '=' do not stop the
        // value being read.
        QCOMPARE(f.bBeep, false);
        QCOMPARE(f.sFTPServer, QString());
        // "abc" is not a number, so the port falls back to 21.
        QCOMPARE(f.iFTPPort, 21);
        QCOMPARE(f.sFTPPassword.size(), 0); // "!!" is shorter than one group: no bytes
        TSettingsFile::WriteSettings(ini, f);
        const QByteArray text = ini.Text();
        // Comment lines are not kept on writing.
        QVERIFY(!text.contains("my settings"));
        // Existing keys are rewritten in place with the program's spelling, the section keeps its
        // own case, unknown keys stay, and missing keys follow them.
        QVERIFY(text.startsWith(Crlf("[main]\nBeep=0\nMy own key=kept\nJPEG=1\n")));
        // The foreign section and its line without '=' stay, and the missing Position section is
        // appended after them, following a blank line.
        QVERIFY(text.contains(Crlf("\n[Extra]\nfoo\n\n[Position]\n")));
    }

    void shortenerKeyOnlyWhenNamed()
    {
        TSettingsFields f;
        TIniFile ini = Ini("[Main]\nShortener=https://tinyurl.com\n");
        TSettingsFile::ReadSettings(ini, f);
        TSettingsFile::WriteSettings(ini, f);
        // The Shortener key already in the file is written back in place with its value, ahead of
        // the appended keys.
        QVERIFY(ini.Text().startsWith("[Main]\r\nShortener=https://tinyurl.com\r\nJPEG=1\r\n"));
        TIniFile fresh;
        TSettingsFile::WriteSettings(fresh, f);
        // A file without the key does not get it even though the fields hold an address, so
        // Shortener is written only where the file already names it.
        QVERIFY(!fresh.Text().contains("Shortener"));
        // The same for the folder of the last Save, which is none until a first save.
        QVERIFY(!fresh.Text().contains("Save folder"));
    }

    void protocolKeysOnlyWhenSet()
    {
        // A file of a plain-FTP set-up gets none of the keys of the secure protocols.
        TSettingsFields f;
        TIniFile plain;
        TSettingsFile::WriteSettings(plain, f);
        // Searched for across the whole text, so none of the four names may appear anywhere, even
        // inside another key.
        for (const char* key : {"Protocol", "Fingerprint", "HostKey", "KeyFile"})
            QVERIFY2(!plain.Text().contains(key), key);

        f.sFTPProtocol = QStringLiteral("sftp");
        f.sFTPHostKey = QStringLiteral("SHA256:abc+/0");
        f.sFTPKeyFile = QStringLiteral("/home/me/.ssh/id_ed25519");
        f.sFTPFingerprint = QStringLiteral("sha256//xyz=");
        TIniFile secure;
        TSettingsFile::WriteSettings(secure, f);
        // Once set, the keys are written; HostKey's ':', '+' and '/' come out as given.
        QVERIFY(secure.Text().contains("\r\nProtocol=sftp\r\n"));
        QVERIFY(secure.Text().contains("\r\nHostKey=SHA256:abc+/0\r\n"));
        TSettingsFields in;
        TSettingsFile::ReadSettings(Ini(secure.Text()), in);
        QCOMPARE(in.sFTPProtocol, f.sFTPProtocol);
        QCOMPARE(in.sFTPHostKey, f.sFTPHostKey);
        QCOMPARE(in.sFTPKeyFile, f.sFTPKeyFile);
        QCOMPARE(in.sFTPFingerprint, f.sFTPFingerprint);

        // Written back to plain FTP, a key the file has stays, with the plain value.
        in.sFTPProtocol = QStringLiteral("ftp");
        TIniFile again = Ini(secure.Text());
        TSettingsFile::WriteSettings(again, in);
        // Once present, Protocol is kept and takes the new value instead of being removed.
        QVERIFY(again.Text().contains("\r\nProtocol=ftp\r\n"));

        TSettingsFields upper;
        TSettingsFile::ReadSettings(Ini("[FTP]\nProtocol=FTPS\n"), upper);
        // The protocol is read in lower case, so FTPS becomes ftps.
        QCOMPARE(upper.sFTPProtocol, QStringLiteral("ftps"));
    }

    // The editor's tool settings: absent means the defaults and writes nothing; chosen values
    // come back; values out of range are brought within it; unknown keys of the section stay.
    void editorSection()
    {
        TSettingsFields f;
        TIniFile fresh;
        TSettingsFile::WriteSettings(fresh, f);
        // Default editor settings produce no Editor section at all.
        QVERIFY(!fresh.Text().contains("[Editor]"));

        f.iEditorColor = 0xFF0000;
        f.iEditorWidth = 12;
        f.iEditorFontSize = 40;
        f.bEditorTextFill = true;
        TIniFile chosen = Ini("[Editor]\nTheme=dark\n");
        TSettingsFile::WriteSettings(chosen, f);
        // The unknown Theme key keeps its place and the chosen values follow it; 0xFF0000 is
        // written as 16711680 and the fill flag as 1.
        QVERIFY(chosen.Text().startsWith(Crlf("[Editor]\nTheme=dark\nColor=16711680\nWidth=12\nFont size=40\n"
                                              "Text background=1\n")));
        TSettingsFields in;
        TSettingsFile::ReadSettings(Ini(chosen.Text()), in);
        QCOMPARE(in.iEditorColor, f.iEditorColor);
        QCOMPARE(in.iEditorWidth, f.iEditorWidth);
        QCOMPARE(in.iEditorFontSize, f.iEditorFontSize);
        QCOMPARE(in.bEditorTextFill, true);

        TSettingsFields odd;
        // Read values are brought into range: width 0 becomes 1, font size 999 becomes the largest
        // allowed, 144, and a colour of -1 comes back as 0xFFFFFF.
        TSettingsFile::ReadSettings(Ini("[Editor]\nColor=-1\nWidth=0\nFont size=999\n"), odd);
        QCOMPARE(odd.iEditorColor, 0xFFFFFF);
        QCOMPARE(odd.iEditorWidth, 1);
        QCOMPARE(odd.iEditorFontSize, 144);
        TSettingsFields none;
        TSettingsFile::ReadSettings(Ini("[Main]\nJPEG=1\n"), none);
        // Without an Editor section every editor field keeps its default.
        QCOMPARE(none.iEditorWidth, TSettingsFields().iEditorWidth);
        QCOMPARE(none.iEditorColor, 0x0000FF);
        QCOMPARE(none.iEditorRedactColor, 0x000000);
        QCOMPARE(none.iEditorHighlighterColor, 0x00FFFF);
    }

    // Redact's and Highlighter's colours have keys of their own, written once they leave their
    // defaults; the shared colour's key is untouched by them.
    void editorToolColours()
    {
        TSettingsFields f;
        f.iEditorRedactColor = 0x808080;
        TIniFile ini;
        // Only the changed colour is written, 0x808080 as 8421504.
        TSettingsFile::WriteSettings(ini, f);
        // Right after the section's name: the shared colour's key is not written with it.
        QVERIFY(ini.Text().contains(Crlf("[Editor]\nRedact color=8421504\n")));
        QVERIFY(!ini.Text().contains("Highlighter color"));
        f.iEditorHighlighterColor = 0x00FF00;
        // Writing again into the same TIniFile updates it and adds the Highlighter key now that it
        // differs from its default.
        TSettingsFile::WriteSettings(ini, f);
        TSettingsFields in;
        TSettingsFile::ReadSettings(Ini(ini.Text()), in);
        QCOMPARE(in.iEditorRedactColor, 0x808080);
        QCOMPARE(in.iEditorHighlighterColor, 0x00FF00);
        // The shared colour's key was never written, so it reads back as its default.
        QCOMPARE(in.iEditorColor, TSettingsFields().iEditorColor);
    }

    void colourKindOutsideRangeIsKeptAndActsAsFile()
    {
        TSettingsFields f;
        TSettingsFile::ReadSettings(Ini("[Main]\nBackground as file=7\n"), f);
        // The raw value is kept as read even out of range, while the accessor treats it as
        // bckFile.
        QCOMPARE(f.iBGColorKind, 7);
        QCOMPARE(f.bckBGColorKind(), bckFile);
    }

    void placement_data()
    {
        QTest::addColumn<QByteArray>("position");
        QTest::addColumn<bool>("applies");
        QTest::addColumn<QList<int>>("values"); // X, Y, Width, Height, Splitter
        // Without Height the placement is not applied, even with X, Y and Width given.
        QTest::newRow("no Height: centred") << QByteArray("X=1\nY=2\nWidth=900") << false << QList<int>();
        QTest::newRow("all four, no Splitter")
            << QByteArray("X=1\nY=2\nWidth=900\nHeight=500") << true << QList<int>{1, 2, 900, 500, 360};
        // An unreadable value falls back to its default (X 200), a hex number is accepted with a $
        // or a 0x prefix (31 for 1F), and key names match regardless of case.
        QTest::newRow("X=abc reads 200") << QByteArray("X=abc\nY=$1F\nWidth=0x1F\nheight=5\nSplitter=300")
                                         << true << QList<int>{200, 31, 31, 5, 300};
        // An empty value still counts as present, so the placement applies with each value at its
        // default, the same numbers as in kDefaultsFile.
        QTest::newRow("empty values count as present")
            << QByteArray("X=\nY=\nWidth=\nHeight=") << true << QList<int>{200, 200, 800, 400, 360};
    }
    void placement()
    {
        QFETCH(QByteArray, position);
        QFETCH(bool, applies);
        QFETCH(QList<int>, values);
        TSettingsFields f;
        f.iSSplit = 1; // untouched when the placement does not apply
        // Each row is put under a Position section, with a line end after its last line.
        QCOMPARE(TSettingsFile::ReadWindowPlacement(Ini("[Position]\n" + position + "\n"), f), applies);
        if (applies)
            QCOMPARE(QList<int>({f.iSLeft, f.iSTop, f.iSWidth, f.iSHeight, f.iSSplit}), values);
        else
            QCOMPARE(f.iSSplit, 1);
    }

    void installationKeyReadsItsOwnFile()
    {
        TSettingsFields f;
        f.sFTPPassword = QStringLiteral("secret");
        TIniFile ini;
        // Written with the stock key, since init cleared the variable.
        TSettingsFile::WriteSettings(ini, f);
        qputenv("VELBROOK_DEFAULT_KEY", "another installation");
        TSettingsFields g;
        // Reading under another installation's key raises no error; decryption has no check of the
        // key, so it yields a different password of the same six-character length.
        TSettingsFile::ReadSettings(ini, g);
        QCOMPARE(g.sFTPPassword.size(), 6);
        QVERIFY(g.sFTPPassword != QStringLiteral("secret"));
    }
};

QTEST_GUILESS_MAIN(TestSettingsFile)
#include "tst_uSettingsFile.moc"
