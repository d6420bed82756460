/*
 * Runs the connection test with no window: it reads the account from the settings file, copies it
 * into a TConnectionCheck and reports each step the check signals. A passing step goes to out and
 * a failing one to err. When the server's key cannot be verified, the handler given to Run stores
 * a help text, and a later failing step prints that text instead of its own. The exit code depends
 * on whether Run passed and, if not, on the kind of failure the check reports.
 */
#include "core/uCommandLineCheck.h"

#include "core/uCommandLine.h"
#include "net/uConnectionCheck.h"
#include "settings/uIniFile.h"
#include "settings/uSettingsFile.h"

#include <QCoreApplication>
#include <QTextStream>

namespace {
QString Tr(const char* text)
{
    return QCoreApplication::translate("TCommandLine", text);
}
} // namespace

QString UntrustedServerHelp(const QString& host, const QString& pin)
{
    return Tr("The server %1 is not trusted yet: its key %2 could not be verified, and nothing was sent. "
              "To trust it, open Parameters in Velbrook's window and click Test connection (or share once "
              "from the window), then answer Yes to its question; the command line then accepts that key.")
        .arg(host, pin);
}

int TestConnectionFromCommandLine(const QString& iniFileName, QTextStream& out, QTextStream& err)
{
    TSettingsFields s;
    // A settings file that cannot be read and one with no server both give ExitSettingsMissing,
    // before any connection is tried.
    if (!TSettingsFile::ReadSettings(TIniFile(iniFileName), s)) {
        err << "velbrook: "
            << Tr("The FTP account in %1 cannot be read on this system: the cipher library "
                  "(libcrypto) is missing or refuses Triple-DES.")
                   .arg(iniFileName)
            << Qt::endl;
        return ExitSettingsMissing;
    }
    if (s.sFTPServer.isEmpty()) {
        err << "velbrook: "
            << Tr("No FTP server is set in %1: set it in Velbrook's Parameters.").arg(iniFileName)
            << Qt::endl;
        return ExitSettingsMissing;
    }

    TConnectionCheck check;
    check.Ftp.Protocol = TFtpClient::ProtocolNamed(s.sFTPProtocol);
    check.Ftp.Host = s.sFTPServer;
    // Only the low 16 bits of the stored port are kept; for example, 65557 becomes 21.
    check.Ftp.Port = quint16(s.iFTPPort & 0xFFFF);
    check.Ftp.Username = s.sFTPUsername;
    check.Ftp.Password = s.sFTPPassword;
    check.Ftp.KeyFile = s.sFTPKeyFile;
    check.Ftp.Fingerprint = s.sFTPFingerprint;
    check.Ftp.HostKey = s.sFTPHostKey;
    check.Folder = s.sFTPFolder;
    check.HttpPath = s.sHTTPPath;
    QString untrusted;
    // untrusted is captured by reference, so it is read when each step arrives, after the handler
    // below may have filled it.
    QObject::connect(&check, &TConnectionCheck::Step, &check, [&](const QString& text, bool ok) {
        if (ok)
            out << QStringLiteral("\u2714 ") << text << Qt::endl;
        else
            err << "velbrook: " << (untrusted.isEmpty() ? text : untrusted) << Qt::endl;
    });
    // Nobody can answer a trust question here, so the handler only records the help text and
    // returns false.
    const bool passed = check.Run([&](const EUntrustedServer& e) {
        untrusted = UntrustedServerHelp(check.Ftp.Host, e.Pin);
        return false;
    });
    if (passed)
        return ExitOk;
    // Only a Login failure gives ExitLoginRefused; every other kind of failure gives
    // ExitTransferFailed.
    return check.Failure() == TConnectionCheck::TFailure::Login ? ExitLoginRefused : ExitTransferFailed;
}
