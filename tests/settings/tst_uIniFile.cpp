/*
 * Tests TIniFile, which parses INI text, answers reads and applies writes in memory, and writes
 * its Text to disk with UpdateFile. Most tests feed bytes in through SetText and compare Text,
 * which comes back with CRLF line ends and a blank line after every section. Other tests cover
 * integer parsing, byte order marks and the Windows-1252 fallback, and saves through a file name
 * whose mode, link and folder contents are checked afterwards.
 */
#include "settings/uIniFile.h"

#include <QFile>
#include <QProcess>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {
// Turns expected texts written with LF into the CRLF form that Text produces.
QByteArray Crlf(QByteArray text)
{
    return text.replace("\n", "\r\n");
}

QByteArray ReadAll(const QString& name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Returns the permission bits of a file, following links, or 0 when stat fails.
unsigned Mode(const QString& name)
{
    struct stat st
    {
    };
    return ::stat(QFile::encodeName(name).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A folder nobody may write into, root included (an immutable folder for root), for its lifetime.
struct TLockedFolder
{
    explicit TLockedFolder(const QString& folder) : path(folder)
    {
        // root ignores mode bits, so for root the folder is made immutable with chattr instead.
        // locked is false when the command or chmod fails.
        locked = geteuid() == 0
                     ? QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), path}) == 0
                     : ::chmod(QFile::encodeName(path).constData(), 0500) == 0;
    }
    // Undoes the lock so that QTemporaryDir can delete the folder.
    ~TLockedFolder()
    {
        if (geteuid() == 0)
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), path});
        else
            ::chmod(QFile::encodeName(path).constData(), 0700);
    }
    QString path;
    bool locked = false;
};

void WriteAll(const QString& name, const QByteArray& bytes)
{
    QFile f(name);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}
} // namespace

class TestIniFile : public QObject
{
    Q_OBJECT
private slots:
    void textRules_data()
    {
        // Each row holds bytes given to SetText and the exact text written back.
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("rewritten");
        QTest::newRow("new file") << QByteArray() << QByteArray();
        // Lines before the first section and comment lines are dropped, and keys and values lose
        // their surrounding spaces.
        QTest::newRow("comments, blanks and lines before the first section go")
            << QByteArray("orphan=1\n; comment\n\n[Main]\n;x=1\n  JPEG = 1  \n\n")
            << Crlf("[Main]\nJPEG=1\n\n");
        // A line without "=" is kept, trimmed, in its place.
        QTest::newRow("unknown keys, lines and sections stay in their order")
            << QByteArray("[Other]\nfoo=bar\n  just text\t\n[Main]\nmine=x\nJPEG=0\n[Empty]\n")
            << Crlf("[Other]\nfoo=bar\njust text\n\n[Main]\nmine=x\nJPEG=0\n\n[Empty]\n\n");
        // Characters below the space count as whitespace when trimming: \x01 after the section,
        // \x02 after the key and \x03 before the value all go.
        QTest::newRow("section names trimmed, control characters trimmed")
            << QByteArray("\t[ Main ]\x01\r\nA\x02=\x03 b c \x1f\r\n") << Crlf("[Main]\nA=b c\n\n");
        // Each lone CR ends a line; "=v" keeps its empty key, and the unclosed "[x" is kept as
        // written.
        QTest::newRow("only the first = splits; CR alone ends a line")
            << QByteArray("[S]\rk = a = b\r=v\r[x\r") << Crlf("[S]\nk=a = b\n=v\n[x\n\n");
    }
    void textRules()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, rewritten);
        TIniFile ini;
        ini.SetText(input);
        QCOMPARE(ini.Text(), rewritten);
    }

    void writeReplacesInPlaceAndAppends()
    {
        TIniFile ini;
        // Names match without regard to case. A write keeps an existing key's place but takes the
        // new spelling of its name, adds missing keys at the end of their section and appends a
        // missing section at the end of the file.
        ini.SetText("[main]\nbeep=0\nzzz=1\n[FTP]\nPort=21\n");
        ini.WriteBool(QStringLiteral("Main"), QStringLiteral("Beep"), true);
        ini.WriteString(QStringLiteral("Main"), QStringLiteral("Editor"), QStringLiteral("/usr/bin/gimp"));
        ini.WriteInteger(QStringLiteral("Position"), QStringLiteral("X"), -12);
        ini.WriteInteger(QStringLiteral("ftp"), QStringLiteral("PORT"), 2121);
        QCOMPARE(ini.Text(), Crlf("[main]\nBeep=1\nzzz=1\nEditor=/usr/bin/gimp\n\n[FTP]\nPORT=2121\n\n"
                                  "[Position]\nX=-12\n\n"));
    }

    void reading()
    {
        TIniFile ini;
        // Lookups ignore case, and of two sections with the same name only the first one is
        // searched.
        ini.SetText("[Main]\nempty=\nText = a b \nONE=1\n[main]\nlater=1\n");
        QVERIFY(ini.SectionExists(QStringLiteral("MAIN")));
        QVERIFY(ini.ValueExists(QStringLiteral("main"), QStringLiteral("Empty")));
        QVERIFY(
            !ini.ValueExists(QStringLiteral("Main"), QStringLiteral("later"))); // the first section answers
        // A value that is present but empty wins over the default.
        QCOMPARE(ini.ReadString(QStringLiteral("Main"), QStringLiteral("empty"), QStringLiteral("d")),
                 QString());
        QCOMPARE(ini.ReadString(QStringLiteral("Main"), QStringLiteral("text"), QString()),
                 QStringLiteral("a b"));
        QCOMPARE(ini.ReadString(QStringLiteral("Main"), QStringLiteral("none"), QStringLiteral("d")),
                 QStringLiteral("d"));
        // "1" reads as true, while a value that is not a boolean, such as "a b", gives back
        // whichever default is passed.
        QCOMPARE(ini.ReadBool(QStringLiteral("Main"), QStringLiteral("one"), false), true);
        QCOMPARE(ini.ReadBool(QStringLiteral("Main"), QStringLiteral("text"), true), true);
        QCOMPARE(ini.ReadBool(QStringLiteral("Main"), QStringLiteral("text"), false), false);
    }

    void integers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value"); // 200 stands for "the default"
        QTest::newRow("decimal") << "360" << 360;
        QTest::newRow("negative") << "-1920" << -1920;
        QTest::newRow("plus sign") << "+7" << 7;
        // "$", "0x" and "0X" all introduce hexadecimal, with digits in either letter case.
        QTest::newRow("dollar hex") << "$1F" << 31;
        QTest::newRow("0x hex") << "0x1F" << 31;
        QTest::newRow("0X and lower case") << "0Xff" << 255;
        QTest::newRow("negative hex") << "-$10" << -16;
        // Hexadecimal covers all 32 bits and is taken as a signed int, so "$FFFFFFFF" gives -1.
        QTest::newRow("hex spans 32 bits") << "$FFFFFFFF" << -1;
        QTest::newRow("largest") << "2147483647" << 2147483647;
        QTest::newRow("smallest") << "-2147483648" << int(-2147483647 - 1);
        // Any text out of range or not made wholly of the accepted digits gives the default.
        QTest::newRow("too large") << "2147483648" << 200;
        QTest::newRow("hex too large") << "$100000000" << 200;
        QTest::newRow("letters") << "abc" << 200;
        QTest::newRow("empty") << "" << 200;
        QTest::newRow("prefix only") << "0x" << 200;
        QTest::newRow("trailing text") << "12px" << 200;
        QTest::newRow("inner space") << "1 2" << 200;
        QTest::newRow("decimal point") << "1.5" << 200;
        // Only ASCII digits count.
        QTest::newRow("arabic digits") << QStringLiteral("١٢") << 200;
    }
    void integers()
    {
        QFETCH(QString, text);
        QFETCH(int, value);
        TIniFile ini;
        // The text goes in through WriteString, so ReadInteger parses it exactly as it was stored.
        ini.WriteString(QStringLiteral("P"), QStringLiteral("X"), text);
        QCOMPARE(ini.ReadInteger(QStringLiteral("P"), QStringLiteral("X"), 200), value);
    }

    void byteOrderMarks_data()
    {
        // Each row gives a mark and the encoding of the bytes that follow it; the row without a
        // mark expects UTF-8 as the locale's encoding.
        QTest::addColumn<QByteArray>("bom");
        QTest::addColumn<int>("codec");
        QTest::newRow("UTF-8") << QByteArray("\xEF\xBB\xBF") << int(QStringConverter::Utf8);
        QTest::newRow("UTF-16LE") << QByteArray("\xFF\xFE") << int(QStringConverter::Utf16LE);
        QTest::newRow("UTF-16BE") << QByteArray("\xFE\xFF") << int(QStringConverter::Utf16BE);
        QTest::newRow("none: the locale's encoding") << QByteArray() << int(QStringConverter::Utf8);
    }
    void byteOrderMarks()
    {
        QFETCH(QByteArray, bom);
        QFETCH(int, codec);
        // Encodes text in the row's encoding, without a mark of its own.
        auto encode = [&](const QString& s) {
            QStringEncoder encoder{QStringConverter::Encoding(codec)};
            return QByteArray(encoder.encode(s));
        };
        TIniFile ini;
        // é and € lie outside ASCII, so the read matches only if the mark chose the right decoder.
        ini.SetText(bom + encode(QStringLiteral("[Main]\nEditor=/opt/éditeur €\n")));
        QCOMPARE(ini.ReadString(QStringLiteral("Main"), QStringLiteral("Editor"), QString()),
                 QStringLiteral("/opt/éditeur €"));
        ini.WriteString(QStringLiteral("Main"), QStringLiteral("Beep"), QStringLiteral("1"));
        // A write keeps both the mark and the encoding the file came in.
        QCOMPARE(ini.Text(),
                 bom + encode(QStringLiteral("[Main]\r\nEditor=/opt/éditeur €\r\nBeep=1\r\n\r\n")));
    }

    // A file without a mark whose bytes are not UTF-8 comes from an 8-bit code page: it reads as
    // Windows-1252 and is written back in it, so every value the program does not change keeps
    // its bytes, all 128 high ones included.
    void windows1252File()
    {
        // Every byte from 0x80 to 0xFF; together they are not valid UTF-8, so the file is taken as
        // Windows-1252.
        QByteArray high;
        for (int b = 0x80; b <= 0xFF; ++b)
            high += char(b);
        const QByteArray head = "[Main]\r\nEditor=/opt/\xE9"
                                "diteur\r\nMine=<" +
                                high + ">\r\n";
        TIniFile ini;
        ini.SetText(head + "\r\n");
        QCOMPARE(ini.Encoding(), TIniFile::TEncoding::Windows1252);
        QCOMPARE(ini.ReadString(QStringLiteral("Main"), QStringLiteral("Editor"), QString()),
                 QStringLiteral("/opt/éditeur"));
        const QString mine = ini.ReadString(QStringLiteral("Main"), QStringLiteral("Mine"), QString());
        // 128 characters between the two angle brackets make 130.
        QCOMPARE(mine.size(), 130);
        QCOMPARE(mine[1], QChar(0x20AC)); // 0x80 is the euro sign
        QCOMPARE(mine[2], QChar(0x0081)); // an undefined byte reads as the control of its value
        // The same characters as the toolkit's own code page, where the toolkit has one (ICU).
        QStringDecoder toolkit("windows-1252");
        if (toolkit.isValid())
            QCOMPARE(mine, u'<' + toolkit.decode(high) + u'>');

        // Writing an ASCII value leaves every other byte of the file unchanged.
        ini.WriteBool(QStringLiteral("Main"), QStringLiteral("Beep"), true);
        QCOMPARE(ini.Text(), head + "Beep=1\r\n\r\n");
        ini.WriteString(QStringLiteral("Main"), QStringLiteral("Beep"), QStringLiteral("€ œ"));
        // € and œ both exist in the code page, so each is written as a single byte.
        QCOMPARE(ini.Text(), head + "Beep=\x80 \x9C\r\n\r\n");

        // A changed value the code page cannot hold: the whole file turns to UTF-8 with its mark,
        // and every text, the unchanged ones too, reads back as it was.
        ini.WriteString(QStringLiteral("Main"), QStringLiteral("Beep"), QStringLiteral("編集 €"));
        const QByteArray text = ini.Text();
        // The old é is now written as two UTF-8 bytes after the mark.
        QVERIFY(text.startsWith("\xEF\xBB\xBF[Main]\r\nEditor=/opt/\xC3\xA9"
                                "diteur\r\n"));
        TIniFile reread;
        reread.SetText(text);
        QCOMPARE(reread.Encoding(), TIniFile::TEncoding::Utf8);
        QCOMPARE(reread.ReadString(QStringLiteral("Main"), QStringLiteral("Mine"), QString()), mine);
        QCOMPARE(reread.ReadString(QStringLiteral("Main"), QStringLiteral("Beep"), QString()),
                 QStringLiteral("編集 €"));
    }

    // The file holds the FTP account: every save leaves it to its owner alone, also when it was
    // open to others before, and also behind a symbolic link (which stays a link).
    void saveIsAtomicAndPrivate_data()
    {
        QTest::addColumn<int>("oldMode"); // -1: no file yet
        QTest::addColumn<bool>("link");
        QTest::newRow("new file") << -1 << false;
        QTest::newRow("existing 0644") << 0644 << false;
        QTest::newRow("existing 0640") << 0640 << false;
        QTest::newRow("link to a 0644 file") << 0644 << true;
        QTest::newRow("link to no file yet") << -1 << true;
    }
    void saveIsAtomicAndPrivate()
    {
        QFETCH(int, oldMode);
        QFETCH(bool, link);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("dotfiles")));
        const QString name = dir.filePath(QStringLiteral("velbrook.ini"));
        // With a link, the real file lives in dotfiles and velbrook.ini is a link to it.
        const QString target = link ? dir.filePath(QStringLiteral("dotfiles/velbrook.ini")) : name;
        if (link)
            QVERIFY(QFile::link(target, name));
        if (oldMode >= 0) {
            WriteAll(target, "[FTP]\r\nPort=2121\r\n");
            // chmod sets the old mode exactly, free of the umask.
            QVERIFY(::chmod(QFile::encodeName(target).constData(), mode_t(oldMode)) == 0);
        }
        TIniFile ini(name);
        ini.WriteInteger(QStringLiteral("FTP"), QStringLiteral("Port"), 21);
        ini.UpdateFile();
        QCOMPARE(ReadAll(name), Crlf("[FTP]\nPort=21\n\n"));
        // Mode follows the link, so this checks the file it points to.
        QCOMPARE(Mode(target), 0600u);
        QCOMPARE(QFileInfo(name).isSymLink(), link);
        // QDir::System also lists a link whose target is missing. Only velbrook.ini may remain,
        // with no temporary file left behind by the save.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::System),
                 QStringList{QStringLiteral("velbrook.ini")});
        // With a link, the saved file lands in the link's target folder; without one, dotfiles
        // stays empty.
        QCOMPARE(QDir(dir.filePath(QStringLiteral("dotfiles"))).entryList(QDir::Files),
                 link ? QStringList{QStringLiteral("velbrook.ini")} : QStringList());
    }

    // A save into a folder that cannot be written throws EIniFileError, leaving the old file whole
    // and no other file behind.
    void unwritableFileThrowsAndStaysWhole()
    {
        QTemporaryDir dir;
        const QString name = dir.filePath(QStringLiteral("velbrook.ini"));
        WriteAll(name, "[Main]\r\nBeep=0\r\n\r\n");
        TIniFile ini(name);
        ini.WriteBool(QStringLiteral("Main"), QStringLiteral("Beep"), true);
        {
            TLockedFolder lock(dir.path());
            // Skips where neither chattr nor chmod could lock the folder.
            if (!lock.locked)
                QSKIP("cannot make a folder read-only here");
            QVERIFY_THROWS_EXCEPTION(EIniFileError, ini.UpdateFile());
        }
        // Checked after the lock's scope has ended and the folder is writable again.
        QCOMPARE(ReadAll(name), QByteArray("[Main]\r\nBeep=0\r\n\r\n"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("velbrook.ini")});
    }

    void unreadableFileThrows()
    {
        QTemporaryDir dir;
        // A folder under the file's name exists but cannot be read as a file, even by root.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("velbrook.ini")));
        // The constructor reads the file at once, so a path that cannot be read throws there.
        QVERIFY_THROWS_EXCEPTION(EIniFileError, TIniFile(dir.filePath(QStringLiteral("velbrook.ini"))));
    }
};

QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_uIniFile.moc"
