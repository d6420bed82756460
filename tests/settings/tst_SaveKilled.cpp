// A save interrupted by SIGKILL leaves the old file or the new one, never a part of either.
#include "settings/uIniFile.h"
#include "settings/uSettingsFile.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Reads a whole file. A file that cannot be opened yields the text "<missing>", so a comparison
// fails in a visible way.
QByteArray ReadAll(const QString& name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The child: rewrites the file with a whole new set of settings.
int SaveChild(const QString& fileName)
{
    TIniFile ini(fileName);
    TSettingsFields fields;
    fields.sFTPServer = QStringLiteral("new.example.org");
    fields.fnEditor = QString(20000, u'x'); // big enough to need several writes
    TSettingsFile::WriteSettings(ini, fields);
    // WriteSettings only changes the text in memory; UpdateFile is the step that writes it to
    // disk.
    ini.UpdateFile();
    return 0;
}
} // namespace

class TestSaveKilled : public QObject
{
    Q_OBJECT
private slots:
    void killedWhileSaving()
    {
        QTemporaryDir dir;
        const QString name = dir.filePath(QStringLiteral("velbrook.ini"));
        const QByteArray old = "[Main]\r\nBeep=0\r\n\r\n";
        {
            QFile f(name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(old);
        }

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The variable makes the child report "commit pending" and then pause for 30 s before
        // finishing the save, which leaves time to kill it mid-save.
        env.insert(QStringLiteral("VELBROOK_SAVE_STALL_MS"), QStringLiteral("30000"));
        child.setProcessEnvironment(env);
        // Channels are merged, so the marker is found whichever stream it is written to.
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--save"), name});
        QVERIFY(child.waitForStarted());
        QByteArray output;
        // Output is collected across polls because the marker can arrive in pieces. The wait also
        // ends if the child exits early.
        QTRY_VERIFY_WITH_TIMEOUT((output += child.readAll()).contains("commit pending") ||
                                     child.state() == QProcess::NotRunning,
                                 20000);
        // If the child has already exited, its output becomes the failure message.
        QVERIFY2(child.state() == QProcess::Running, output.constData());
        child.kill(); // SIGKILL
        QVERIFY(child.waitForFinished());
        // The killed save must have left the old bytes exactly as they were.
        QCOMPARE(ReadAll(name), old);

        // The next save completes, in spite of what the killed one left behind.
        env.remove(QStringLiteral("VELBROOK_SAVE_STALL_MS"));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--save"), name});
        QVERIFY(child.waitForFinished(20000));
        QCOMPARE(child.exitCode(), 0);
        TIniFile saved(name);
        // Beep and Splitter are fields the child left at their defaults, written alongside the two
        // it set.
        QCOMPARE(saved.ReadString(QStringLiteral("Main"), QStringLiteral("Beep"), QString()),
                 QStringLiteral("1"));
        QCOMPARE(saved.ReadString(QStringLiteral("Main"), QStringLiteral("Editor"), QString()).size(), 20000);
        QVERIFY(ReadAll(name).endsWith("Splitter=360\r\n\r\n"));
    }
};

// The test binary is also the child: given --save and a file name it saves and exits; otherwise it
// runs the tests.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--save") == 0)
        return SaveChild(QString::fromLocal8Bit(argv[2]));
    TestSaveKilled test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_SaveKilled.moc"
