/*
 * Checks the gettext translation path: the MO catalogue reader, the extraction of the embedded
 * French catalogue (resource ":/fr_FR") into a settings folder, the binding of a language code to
 * a catalogue on disk, and the choice of language from the environment. The reader tests get
 * hand-built bytes from MakeMo. The translator tests first extract into a temporary folder and
 * then bind to its "locale" subfolder, so extraction has to come first. PoMessages and HashSlots
 * derive the expected header words from the French .po source, and TLanguageEnvironment changes
 * the four locale variables only for its own scope, so no row leaks its environment into the next.
 */
#include "i18n/uGettextTranslator.h"
#include "i18n/uMoCatalogue.h"
#include "tests/support/uTestSupport.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

namespace {
// Gives an empty array when the file cannot be opened, so a missing resource shows up in the
// emptiness and equality checks rather than as an exception.
QByteArray ReadAll(const QString& name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A small MO file built by hand: `entries` sorted by id, no hash table.
QByteArray MakeMo(const QList<QPair<QByteArray, QByteArray>>& entries, bool bigEndian)
{
    const quint32 n = quint32(entries.size());
    // 28 header bytes, then two tables of 8 bytes per entry (length and offset), originals first;
    // the strings are appended after them. For two entries the first string starts at 28 + 32 =
    // 60.
    QByteArray out(28 + 16 * n, '\0');
    auto put = [&](qsizetype at, quint32 v) {
        auto* p = reinterpret_cast<uchar*>(out.data() + at);
        bigEndian ? qToBigEndian(v, p) : qToLittleEndian(v, p);
    };
    // Words 4 (revision), 20 (hash size) and 24 (hash offset) keep the zeros of the fill, which is
    // what leaves the file without a hash table.
    put(0, 0x950412DE);
    put(8, n);
    put(12, 28);
    // The translation table follows the n original entries of 8 bytes each.
    put(16, 28 + 8 * n);
    for (quint32 i = 0; i < n; ++i) {
        for (int side = 0; side < 2; ++side) {
            const QByteArray& s = side ? entries[i].second : entries[i].first;
            // Side 0 writes the original table and side 1 the translation table; the recorded
            // length leaves out the NUL appended below.
            put(28 + 8 * n * side + 8 * i, quint32(s.size()));
            // The offset is the array's end before the append, so the string starts exactly there;
            // strings go in the order id, translation, next id.
            put(28 + 8 * n * side + 8 * i + 4, quint32(out.size()));
            out += s + '\0';
        }
    }
    return out;
}

// A header entry with a charset; the "no charset" row shows that the reader refuses a catalogue
// whose header lacks one.
const QByteArray kUtf8Header = "Content-Type: text/plain; charset=UTF-8\n";

// The messages of the French catalogue's source, its header not counted.
quint32 PoMessages()
{
    const QByteArray po = ReadAll(QStringLiteral(VELBROOK_SOURCE_DIR "/resources/fr_FR.po"));
    // Counts "\nmsgid " plus a msgid on the very first line, then takes one away for the header's
    // empty msgid. The trailing space keeps msgid_plural lines out of the count.
    return quint32(po.count("\nmsgid ") + (po.startsWith("msgid ") ? 1 : 0)) - 1;
}

// The hash table size msgfmt chooses for `entries`: the next odd prime from 4/3 of their number.
quint32 HashSlots(quint32 entries)
{
    // Or-ing 1 makes the start odd, so the loop visits only odd numbers and trial division by odd
    // divisors from 3 is enough. For 151 entries: 604 / 3 = 201, and 201, 203, 205, 207 and 209
    // all have divisors, giving 211.
    quint32 n = qMax(3u, entries * 4 / 3) | 1;
    const auto prime = [](quint32 v) {
        for (quint32 d = 3; d * d <= v; d += 2)
            if (v % d == 0)
                return false;
        return true;
    };
    while (!prime(n))
        n += 2;
    return n;
}

// Sets LANGUAGE, LC_ALL, LC_MESSAGES and LANG for its lifetime (a null value unsets it).
class TLanguageEnvironment
{
public:
    TLanguageEnvironment(const QByteArray& language, const QByteArray& lcAll, const QByteArray& lcMessages,
                         const QByteArray& lang)
    {
        const QByteArray values[] = {language, lcAll, lcMessages, lang};
        for (int i = 0; i < 4; ++i) {
            // Each variable is read before it is changed. The separate flag tells an unset
            // variable from one set to an empty value, which qgetenv alone gives back alike.
            saved[i] = qgetenv(Names[i]);
            set[i] = qEnvironmentVariableIsSet(Names[i]);
            // A null array unsets the variable; a non-null empty one such as QByteArray("") sets
            // it to the empty value.
            values[i].isNull() ? qunsetenv(Names[i]) : qputenv(Names[i], values[i]);
        }
    }
    ~TLanguageEnvironment()
    {
        // Two instances in one scope are undone in reverse order, the later one first, so the
        // earlier one's saved values are what remain.
        for (int i = 0; i < 4; ++i)
            set[i] ? qputenv(Names[i], saved[i]) : qunsetenv(Names[i]);
    }

private:
    // The order matches the constructor's parameters.
    static constexpr const char* Names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    QByteArray saved[4];
    bool set[4] = {};
};
} // namespace

// Each test makes its own temporary folder. The translator tests run against the catalogue that
// ExtractTranslations writes to locale/fr/LC_MESSAGES/default.mo.
class TestGettextTranslator : public QObject
{
    Q_OBJECT
private slots:
    void embeddedCatalogue()
    {
        const QByteArray mo = ReadAll(QStringLiteral(":/fr_FR"));
        QVERIFY(!mo.isEmpty());
        // Little-endian MO: magic, revision 0, the header and every message of the source, and
        // msgfmt's hash table.
        const quint32 messages = PoMessages();
        QVERIFY(messages > 100);
        auto word = [&](int at) { return qFromLittleEndian<quint32>(mo.constData() + at); };
        QCOMPARE(word(0), 0x950412DEu);
        QCOMPARE(word(4), 0u);
        // The header is an entry of the file, so the count is one more than the source's messages,
        // while Count() below leaves the header out.
        QCOMPARE(word(8), messages + 1);
        QCOMPARE(word(20), HashSlots(messages + 1));

        TMoCatalogue catalogue;
        QVERIFY(catalogue.Load(mo));
        QCOMPARE(catalogue.Count(), int(messages));
        for (const char* field : {"Project-Id-Version: Velbrook\n", "Language: fr_FR\n",
                                  "MIME-Version: 1.0\n", "Content-Type: text/plain; charset=UTF-8\n",
                                  "Content-Transfer-Encoding: 8bit\n", "PO-Revision-Date: "})
            QVERIFY2(catalogue.Header().contains(QLatin1String(field)), field);
        QCOMPARE(catalogue.Translate(QStringLiteral("Do you want to close or hide the application?")),
                 QStringLiteral("Voulez-vous fermer ou masquer l'application ?"));
        QCOMPARE(catalogue.Translate(QStringLiteral("Image \"%s\" has been saved!")),
                 QStringLiteral("L'image \"%s\" a été sauvegardée !"));
        // An unknown text gives an empty string, not the text itself.
        QCOMPARE(catalogue.Translate(QStringLiteral("Not in the catalogue")), QString());
    }

    void extractWritesTheEmbeddedBytes()
    {
        QTemporaryDir dir;
        const QString settings = dir.path() + u'/';
        const QString file = settings + QStringLiteral("locale/fr/LC_MESSAGES/default.mo");
        QVERIFY(QDir().mkpath(QFileInfo(file).path()));
        {
            QFile edited(file);
            QVERIFY(edited.open(QIODevice::WriteOnly));
            // Other content already in place shows that extraction overwrites the file rather than
            // keeping it.
            edited.write("edited by hand");
        }
        TGettextTranslator::ExtractTranslations(settings);
        QCOMPARE(ReadAll(file), ReadAll(QStringLiteral(":/fr_FR")));

        // The byte comparison has already run; only the check with the gettext tool is skipped
        // when the tool is absent.
        if (QStandardPaths::findExecutable(QStringLiteral("msgunfmt")).isEmpty())
            QSKIP("msgunfmt is not installed");
        QProcess unfmt;
        unfmt.start(QStringLiteral("msgunfmt"), {file});
        QVERIFY(unfmt.waitForFinished(20000));
        QCOMPARE(unfmt.exitCode(), 0);
        const QByteArray listing = unfmt.readAllStandardOutput();
        QCOMPARE(quint32(listing.count("\nmsgid ")), PoMessages()); // the header's msgid is on the first line
        QVERIFY(listing.startsWith("msgid \"\"\nmsgstr \"\"\n\"Project-Id-Version: Velbrook\\n\""));
        QVERIFY(listing.contains("\"Content-Type: text/plain; charset=UTF-8\\n\""));
    }

    void extractIsSilentWithoutAFolder()
    {
        QTemporaryDir dir;
        QFile blocker(dir.filePath(QStringLiteral("locale")));
        QVERIFY(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
        blocker.close();
        // Nothing is thrown and the blocking file stays as it was: a folder that cannot be made is
        // passed over.
        TGettextTranslator::ExtractTranslations(dir.path() + u'/');
        QVERIFY(QFileInfo(blocker.fileName()).isFile());
    }

    void extractThrowsWhenTheFileCannotBeWritten()
    {
        QTemporaryDir dir;
        // A folder in place of the file: it can neither be deleted as a file nor written.
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("locale/fr/LC_MESSAGES/default.mo/x"))));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 TGettextTranslator::ExtractTranslations(dir.path() + u'/'));
    }

    void languageLookup_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("french");
        // Only a "fr" catalogue is extracted, so region and modifier variants must fall back to
        // it, and every other code binds nothing.
        QTest::newRow("fr_FR falls back to fr") << "fr_FR" << true;
        QTest::newRow("fr_BE") << "fr_BE" << true;
        QTest::newRow("fr_CA") << "fr_CA" << true;
        QTest::newRow("fr") << "fr" << true;
        QTest::newRow("fr_FR@euro") << "fr_FR@euro" << true;
        QTest::newRow("de_DE") << "de_DE" << false;
        QTest::newRow("en_US") << "en_US" << false;
        QTest::newRow("C") << "C" << false;
        QTest::newRow("empty") << "" << false;
    }
    void languageLookup()
    {
        QFETCH(QString, language);
        QFETCH(bool, french);
        QTemporaryDir dir;
        TGettextTranslator::ExtractTranslations(dir.path() + u'/');
        TGettextTranslator translator;
        // Bind returns whether a catalogue was found. A translator bound to nothing reports itself
        // empty and translates to an empty string.
        QCOMPARE(translator.Bind(dir.path() + QStringLiteral("/locale"), language), french);
        QCOMPARE(translator.isEmpty(), !french);
        QCOMPARE(translator.Translate(QStringLiteral("Share")),
                 french ? QStringLiteral("Partager") : QString());
    }

    void fullCodeComesFirst()
    {
        QTemporaryDir dir;
        TGettextTranslator::ExtractTranslations(dir.path() + u'/');
        const QString regional = dir.filePath(QStringLiteral("locale/fr_CA/LC_MESSAGES/default.mo"));
        QVERIFY(QDir().mkpath(QFileInfo(regional).path()));
        QFile f(regional);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // A regional catalogue beside the extracted "fr" one, with its own translation of "Share",
        // so the result shows which of the two was bound.
        f.write(MakeMo({{"", kUtf8Header}, {"Share", "Partager (Canada)"}}, false));
        f.close();
        TGettextTranslator translator;
        // Bind must pick the full code fr_CA over the extracted fr.
        QVERIFY(translator.Bind(dir.filePath(QStringLiteral("locale")), QStringLiteral("fr_CA")));
        QCOMPARE(translator.Translate(QStringLiteral("Share")), QStringLiteral("Partager (Canada)"));
    }

    void carriageReturns_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("translation");
        QTest::newRow("CR LF looked up as LF, given back as CR LF")
            << "Paste image from clipboard\r\nWin+PrintScr to select a part of your desktop to "
               "capture|Inserts Clipboard contents"
            << QStringLiteral(
                   "Coller l'image du Presse-papiers\r\nWin+Impr écran pour sélectionner une partie du "
                   "bureau à capturer|Insère le contenu du Presse-papiers");
        QTest::newRow("every line feed gets its CR")
            << "An error occured:\r\n\r\n%s" << QStringLiteral("Une erreur est survenue :\r\n\r\n%s");
        QTest::newRow("LF only stays LF")
            << "Remote path\ne.g: /imgs/" << QStringLiteral("Chemin distant\nex. : /imgs/");
        // A CR LF text with no entry gives an empty string rather than the text.
        QTest::newRow("no entry") << "Paste image\r\n" << QString();
    }
    void carriageReturns()
    {
        QFETCH(QString, text);
        QFETCH(QString, translation);
        QTemporaryDir dir;
        TGettextTranslator::ExtractTranslations(dir.path() + u'/');
        TGettextTranslator translator;
        QVERIFY(translator.Bind(dir.filePath(QStringLiteral("locale")), QStringLiteral("fr")));
        QCOMPARE(translator.Translate(text), translation);
        // The same through Qt's translation entry point, as windows and messages use it.
        QCOMPARE(translator.translate("TfrmMainPelcast", text.toUtf8().constData()), translation);
    }

    // LANGUAGE (its first entry with a catalogue), then LC_ALL, LC_MESSAGES and LANG.
    void chooseLanguage_data()
    {
        QTest::addColumn<QByteArray>("language");
        QTest::addColumn<QByteArray>("lcAll");
        QTest::addColumn<QByteArray>("lcMessages");
        QTest::addColumn<QByteArray>("lang");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("LANG, encoding cut")
            << QByteArray() << QByteArray() << QByteArray() << QByteArray("fr_FR.UTF-8") << "fr_FR";
        QTest::newRow("LANG plain") << QByteArray() << QByteArray() << QByteArray() << QByteArray("fr")
                                    << "fr";
        QTest::newRow("C.UTF-8") << QByteArray() << QByteArray() << QByteArray() << QByteArray("C.UTF-8")
                                 << "C";
        QTest::newRow("LC_MESSAGES over LANG") << QByteArray() << QByteArray() << QByteArray("fr_CA.UTF-8")
                                               << QByteArray("de_DE.UTF-8") << "fr_CA";
        QTest::newRow("LC_ALL over LC_MESSAGES")
            << QByteArray() << QByteArray("en_GB.UTF-8") << QByteArray("fr_FR.UTF-8") << QByteArray("fr_FR")
            << "en_GB";
        QTest::newRow("LANGUAGE over LC_ALL") << QByteArray("fr_BE") << QByteArray("en_US.UTF-8")
                                              << QByteArray() << QByteArray("en_US.UTF-8") << "fr_BE";
        // Entries without a catalogue, and the empty one between the colons, are skipped, so "fr"
        // is chosen here even though LANG names English.
        QTest::newRow("first LANGUAGE entry with a catalogue")
            << QByteArray("de_DE:it::fr:en") << QByteArray() << QByteArray() << QByteArray("en_US") << "fr";
        QTest::newRow("English is a catalogue of its own")
            << QByteArray("en_GB:fr") << QByteArray() << QByteArray() << QByteArray("fr_FR.UTF-8") << "en_GB";
        // When no LANGUAGE entry has a catalogue, the choice falls through to the variables below
        // it, here LANG with its encoding cut.
        QTest::newRow("LANGUAGE without a catalogue")
            << QByteArray("de:it") << QByteArray() << QByteArray() << QByteArray("fr_FR.UTF-8") << "fr_FR";
        // TLanguageEnvironment sets these to the empty value rather than unsetting them, and they
        // must still behave as unset.
        QTest::newRow("empty values count as unset")
            << QByteArray("") << QByteArray("") << QByteArray("") << QByteArray("fr_CH.UTF-8") << "fr_CH";
    }
    void chooseLanguage()
    {
        QFETCH(QByteArray, language);
        QFETCH(QByteArray, lcAll);
        QFETCH(QByteArray, lcMessages);
        QFETCH(QByteArray, lang);
        QFETCH(QString, chosen);
        const TLanguageEnvironment environment(language, lcAll, lcMessages, lang);
        QCOMPARE(TGettextTranslator::ChooseLanguage(), chosen);
    }

    // Without any of the four, the user's locale; a catalogue on disk counts as one.
    void chooseLanguageFallsBackToTheLocale()
    {
        // All four variables are unset.
        const TLanguageEnvironment none({}, {}, {}, {});
        QCOMPARE(TGettextTranslator::ChooseLanguage(), QLocale::system().name());
        // The second environment is built over the first and is undone before it when the scope
        // ends. The predicate decides which codes have a catalogue; accepting codes that start
        // with "de" makes de_AT, LANGUAGE's first entry, the choice.
        const TLanguageEnvironment german("de_AT:es", {}, {}, "en_US.UTF-8");
        QCOMPARE(TGettextTranslator::ChooseLanguage([](const QString& l) { return l.left(2) == "de"; }), "de_AT");
    }

    // The program's texts follow LANGUAGE through the catalogue written to the settings folder.
    void installFollowsLanguage()
    {
        QTemporaryDir dir;
        const QString settings = dir.path() + u'/';
        TGettextTranslator::ExtractTranslations(settings);
        {
            // The block ends the French environment before the English one is set, so the two
            // never stack.
            const TLanguageEnvironment french("de:fr_FR", {}, {}, "en_US.UTF-8");
            TGettextTranslator::InstallTranslations(settings);
            QCOMPARE(QCoreApplication::translate("TfrmMainPelcast", "Close"), QStringLiteral("Fermer"));
        }
        const TLanguageEnvironment english("en:fr", {}, {}, "fr_FR.UTF-8");
        // The second install must also take back the French translation, or "Fermer" would still
        // come back; here "en" comes before "fr" in LANGUAGE.
        TGettextTranslator::InstallTranslations(settings);
        QCOMPARE(QCoreApplication::translate("TfrmMainPelcast", "Close"), QStringLiteral("Close"));
    }

    // A message shown before the settings folder exists comes from the embedded catalogue.
    void translateEmbedded_data()
    {
        QTest::addColumn<QByteArray>("lang");
        QTest::addColumn<QString>("shown");
        QTest::newRow("French") << QByteArray("fr_FR.UTF-8")
                                << QStringLiteral("Velbrook ne peut pas d\u00e9marrer : %1");
        QTest::newRow("Canadian French")
            << QByteArray("fr_CA.UTF-8") << QStringLiteral("Velbrook ne peut pas d\u00e9marrer : %1");
        QTest::newRow("English") << QByteArray("en_GB.UTF-8") << QStringLiteral("Velbrook cannot start: %1");
    }
    void translateEmbedded()
    {
        QFETCH(QByteArray, lang);
        QFETCH(QString, shown);
        const TLanguageEnvironment environment({}, {}, {}, lang);
        QCOMPARE(TGettextTranslator::TranslateEmbedded(QStringLiteral("Velbrook cannot start: %1")), shown);
        // Unlike Translate, an unknown text comes back unchanged.
        QCOMPARE(TGettextTranslator::TranslateEmbedded(QStringLiteral("No such text")),
                 QStringLiteral("No such text"));
    }

    void catalogueReader_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("valid");
        const QList<QPair<QByteArray, QByteArray>> entries{
            {"", kUtf8Header}, {"Hide", "Masquer"}, {"Two\nlines", "Deux\nlignes"}};
        QTest::newRow("little-endian") << MakeMo(entries, false) << true;
        QTest::newRow("big-endian") << MakeMo(entries, true) << true;
        // The header has no Content-Type, so the load fails even though the entries are well
        // formed.
        QTest::newRow("no charset") << MakeMo({{"", "Language: fr\n"}, {"Hide", "Masquer"}}, false) << false;
        // Three entries need 28 + 48 = 76 bytes of header and tables, so 40 bytes cut off inside
        // the original table.
        QTest::newRow("truncated") << MakeMo(entries, false).left(40) << false;
        QTest::newRow("not a catalogue") << QByteArray(64, 'x') << false;
        QTest::newRow("empty") << QByteArray() << false;
        QByteArray beyond = MakeMo(entries, false);
        // 28 + 8 + 4 is the offset word of the second original entry, the one for "Hide".
        qToLittleEndian<quint32>(0x7FFFFFF0, beyond.data() + 28 + 8 + 4); // an offset past the end
        QTest::newRow("string beyond the end") << beyond << false;
    }
    void catalogueReader()
    {
        QFETCH(QByteArray, data);
        QFETCH(bool, valid);
        TMoCatalogue catalogue;
        QCOMPARE(catalogue.Load(data), valid);
        // A refused load must leave the catalogue answering nothing.
        QCOMPARE(catalogue.Translate(QStringLiteral("Hide")), valid ? QStringLiteral("Masquer") : QString());
        if (valid)
            QCOMPARE(catalogue.Translate(QStringLiteral("Two\nlines")), QStringLiteral("Deux\nlignes"));
    }
};

QTEST_GUILESS_MAIN(TestGettextTranslator)
#include "tst_uGettextTranslator.moc"
