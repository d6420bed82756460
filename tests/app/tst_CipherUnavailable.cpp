// Without a cipher that runs (libcrypto missing, or Triple-DES refused as in FIPS mode) the FTP
// account stored in the settings file survives the program's start and close byte for byte, and
// the user is told once. The library is opened once per process, so each case runs the main
// window in a child process of this test with its own environment.
#include "app/fPelcastMain.h"
#include "settings/uKey.h"
#include "tests/support/uRecordingDialogs.h"

#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {
const QString kMessage = QStringLiteral(
    "The settings values cannot be enciphered or read on this system: the cipher library (libcrypto) is "
    "missing or refuses Triple-DES.\r\n\r\nThe FTP account stored in the settings file is kept as it is; "
    "changes to it cannot be saved.");

QByteArray ReadAll(const QString& name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void WriteAll(const QString& name, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(name).path());
    QFile f(name);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// The [FTP] section of a settings file, up to the empty line that ends it.
QByteArray FtpSection(const QByteArray& text)
{
    const qsizetype begin = text.indexOf("[FTP]\r\n");
    return begin < 0 ? QByteArray() : text.mid(begin, text.indexOf("\r\n\r\n", begin) - begin);
}

// The child: starts the main window, enters a new server in Parameters, then exits from the tray
// menu. Prints the server field as read at start and every message shown.
int RunWindow()
{
    TRecordingDialogs dialogs;
    TfrmMainPelcast window;
    QTextStream out(stdout);
    out << "read=" << window.sFTPServer << '\n';
    QTimer::singleShot(0, [] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            qFatal("no Parameters dialog");
        modal->findChild<QLineEdit*>(QStringLiteral("edtbtnFTPServer"))
            ->setText(QStringLiteral("ftp.new.example"));
        modal->findChild<QPushButton*>(QStringLiteral("btnOk"))->click();
    });
    window.miParametersClick();
    window.miQuitClick();
    for (const QString& message : dialogs.informations + dialogs.errors)
        out << "message=" << QString(message).replace(QStringLiteral("\r\n"), QStringLiteral("|")) << '\n';
    return 0;
}
} // namespace

class TestCipherUnavailable : public QObject
{
    Q_OBJECT
private slots:
    void accountSurvivesAndUserIsToldOnce_data()
    {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("stored"); // the file holds an account
        QTest::addColumn<bool>("cipherRuns");
        QTest::newRow("cipher runs") << QString() << QString() << true << true;
        QTest::newRow("libcrypto missing") << QStringLiteral("VELBROOK_LIBCRYPTO")
                                           << QStringLiteral("/nonexistent/libcrypto.so.3") << true << false;
        // OpenSSL's own configuration asks for FIPS-approved algorithms; no provider offers them.
        QTest::newRow("Triple-DES refused, as in FIPS mode")
            << QStringLiteral("OPENSSL_CONF") << QStringLiteral("fips.cnf") << true << false;
        QTest::newRow("no account stored, libcrypto missing")
            << QStringLiteral("VELBROOK_LIBCRYPTO") << QStringLiteral("/nonexistent/libcrypto.so.3") << false
            << false;
    }
    void accountSurvivesAndUserIsToldOnce()
    {
        QFETCH(QString, variable);
        QFETCH(QString, value);
        QFETCH(bool, stored);
        QFETCH(bool, cipherRuns);
        QTemporaryDir home;
        const QString iniFile = home.filePath(QStringLiteral("Korvath/Velbrook/")) +
                                QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName() +
                                QStringLiteral(".ini");
        const QByteArray account =
            "[FTP]\r\nServer=" + TKey::Encrypt(QStringLiteral("ftp.example.org")).toLatin1() +
            "\r\nPort=2121\r\nUsername=" + TKey::Encrypt(QStringLiteral("bob")).toLatin1() +
            "\r\nPassword=" + TKey::Encrypt(QStringLiteral("pw")).toLatin1() +
            "\r\nFolder=" + TKey::Encrypt(QStringLiteral("/imgs/")).toLatin1() +
            "\r\nPath=" + TKey::Encrypt(QStringLiteral("https://example.org/imgs/")).toLatin1();
        WriteAll(iniFile, "[Main]\r\nBeep=0\r\n\r\n" + (stored ? account + "\r\n\r\n" : QByteArray()));
        if (value == QStringLiteral("fips.cnf")) {
            value = home.filePath(value);
            WriteAll(value, "openssl_conf = openssl_init\n[openssl_init]\nalg_section = evp_properties\n"
                            "[evp_properties]\ndefault_properties = fips=yes\n");
        }

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
        env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
        if (!variable.isEmpty())
            env.insert(variable, value);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--window")});
        QVERIFY(child.waitForFinished(60000));
        const QString output = QString::fromUtf8(child.readAllStandardOutput());
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 qPrintable(output + QString::fromUtf8(child.readAllStandardError())));
        const QStringList messages =
            output.split(u'\n').filter(QRegularExpression(QStringLiteral("^message=")));

        const QByteArray text = ReadAll(iniFile);
        QVERIFY2(!text.contains("ftp.new.example"), text.constData()); // never in plain
        if (cipherRuns) {
            QVERIFY(output.startsWith(QStringLiteral("read=ftp.example.org\n")));
            QCOMPARE(messages, QStringList());
            QVERIFY(text.contains(
                "\r\nServer=" + TKey::Encrypt(QStringLiteral("ftp.new.example")).toLatin1() + "\r\n"));
            return;
        }
        QVERIFY(output.startsWith(QStringLiteral("read=\n")));
        // Once, though with an account stored both the start and the new server need the cipher.
        QCOMPARE(messages,
                 QStringList{QStringLiteral("message=") +
                             QString(kMessage).replace(QStringLiteral("\r\n"), QStringLiteral("|"))});
        // The stored account is kept byte for byte; with none stored, the new server is not written.
        QCOMPARE(FtpSection(text), stored ? account
                                          : QByteArray("[FTP]\r\nPort=21\r\nUsername=\r\n"
                                                       "Password=\r\nFolder=\r\nPath="));
        QVERIFY(text.startsWith("[Main]\r\nBeep=0\r\n")); // the other settings are written as usual
    }
};

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    if (argc == 2 && qstrcmp(argv[1], "--window") == 0)
        return RunWindow();
    TestCipherUnavailable test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_CipherUnavailable.moc"
