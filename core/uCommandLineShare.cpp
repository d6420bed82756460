/*
 * Shares one image with no window. It checks that the path names a local file with an accepted
 * extension that really decodes, then reads the FTP account from the settings file. It prepares
 * the upload in a private temporary folder, uploads it through TShareSequence and optionally
 * shortens the returned address. Each stage returns early through Fail with its own exit code, so
 * the first problem ends the run. Upload updates phase, and that value decides whether a network
 * error counts as a refused login or as a failed transfer.
 */
#include "core/uCommandLineShare.h"

#include "core/uCommandLine.h"
#include "core/uCommandLineCheck.h"
#include "core/uCurrentImage.h"
#include "core/uFailureMessages.h"
#include "core/uShareSequence.h"
#include "imaging/uGraphic.h"
#include "net/uFtpClient.h"
#include "net/uHttpClient.h"
#include "settings/uIniFile.h"
#include "settings/uSettingsFile.h"
#include "settings/uVersion.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextStream>

#include <memory>
#include <stdexcept>

namespace {
QString Tr(const char* text)
{
    return QCoreApplication::translate("TCommandLine", text);
}

// Writes one prefixed line to err and returns code, so a caller can end with a single return
// Fail(...).
int Fail(QTextStream& err, int code, const QString& text)
{
    // Messages keep the line ends of their catalogue; a terminal wants "\n".
    err << "velbrook: " << QString(text).replace(QLatin1String("\r\n"), QLatin1String("\n")) << Qt::endl;
    return code;
}
} // namespace

int ShareFromCommandLine(const TCommandLine& command, const QString& iniFileName, QTextStream& out,
                         QTextStream& err)
{
    const QString file = command.shareFile;
    // The same test as every intake route, then a real decode: what cannot be shown is not shared.
    if (!TCurrentImage::IsAcceptedImage(file) || TCurrentImage::IsRemoteAddress(file))
        return Fail(err, ExitUnreadableImage,
                    Tr("%1 is not an image file (BMP, JPEG, GIF or PNG) that can be read.").arg(file));
    try {
        // Only the exception matters here: the decoded picture is discarded, and the text of its
        // what() becomes the message.
        TGraphic::FromFile(file);
    } catch (const std::exception& e) {
        return Fail(err, ExitUnreadableImage, QString::fromUtf8(e.what()));
    }

    TSettingsFields s;
    if (!TSettingsFile::ReadSettings(TIniFile(iniFileName), s))
        return Fail(err, ExitSettingsMissing,
                    Tr("The FTP account in %1 cannot be read on this system: the cipher library "
                       "(libcrypto) is missing or refuses Triple-DES.")
                        .arg(iniFileName));
    if (s.sFTPServer.isEmpty())
        return Fail(err, ExitSettingsMissing,
                    Tr("No FTP server is set in %1: set it in Velbrook's Parameters.").arg(iniFileName));

    // Files of our own beside the running instance's, which empties only its folder's files.
    std::unique_ptr<QTemporaryDir> temp;
    QString upload, remote;
    try {
        // QTemporaryDir replaces the trailing XXXXXX with random characters, giving a new folder
        // inside the per-user temporary folder. GetTempDirectory may throw ETempFolderError, and
        // the catch below reports that as ExitFailed. The folder is held in temp until the
        // function returns.
        temp = std::make_unique<QTemporaryDir>(
            TCurrentImage::GetTempDirectory(QStringLiteral(VELBROOK_PRODUCT_NAME)) +
            QStringLiteral("share-XXXXXX"));
        if (!temp->isValid())
            throw std::runtime_error(temp->errorString().toStdString());
        // G names the local copy, and it is also the base of the remote name; PrepareFile fills E,
        // the extension that remote adds to G.
        const QString G = TCurrentImage::GenerateFilename();
        QString E;
        upload =
            TShareSequence::PrepareFile(QFileInfo(file).absoluteFilePath(), s.bJPEG, temp->filePath(G), E);
        remote = G + E;
    } catch (const std::exception& e) {
        return Fail(err, ExitFailed, QString::fromUtf8(e.what()));
    }

    // phase starts at Connect and is handed to Upload by pointer. An error thrown while it still
    // says Connect is reported as ExitLoginRefused, and any later error as ExitTransferFailed.
    TShareSequence::TPhase phase = TShareSequence::TPhase::Connect;
    QString address;
    try {
        TFtpClient ftp;
        // The color is masked to its low 24 bits before conversion; for example, 0x12FF8800
        // becomes 0xFF8800.
        address = TShareSequence::Upload(ftp, s, upload, remote, command.description,
                                         TShareSequence::ColorToHex(quint32(s.iColor) & 0xFFFFFF),
                                         temp->path() + QLatin1Char('/'), nullptr, {}, &phase);
    } catch (const EUntrustedServer& e) {
        // The window's trust question cannot be answered here.
        return Fail(err, ExitLoginRefused, UntrustedServerHelp(s.sFTPServer, e.Pin));
    } catch (const ENetError& e) {
        return Fail(err, phase == TShareSequence::TPhase::Connect ? ExitLoginRefused : ExitTransferFailed,
                    TFailureMessages::Share(e, s.sFTPServer, s.sFTPFolder + remote));
    } catch (const std::exception& e) {
        return Fail(err, phase == TShareSequence::TPhase::Connect ? ExitLoginRefused : ExitTransferFailed,
                    QString::fromUtf8(e.what()));
    }

    // An empty address returned without an exception is also treated as a refused connection.
    if (address.isEmpty())
        return Fail(err, ExitLoginRefused, Tr("The FTP server did not accept the connection."));
    // Shortening runs only when the short address was asked for. If it fails, the long address is
    // still printed on out, and the exit code is ExitShorteningFailed.
    if (command.shortAddress) {
        try {
            THttpClient http;
            address = TShareSequence::Shorten(http, s.sShortener, address);
        } catch (const ENetError& e) {
            out << address << Qt::endl;
            return Fail(err, ExitShorteningFailed, TFailureMessages::Shorten(e, s.sShortener));
        } catch (const std::exception& e) {
            // The image is shared: its long address is still of use.
            out << address << Qt::endl;
            return Fail(err, ExitShorteningFailed, QString::fromUtf8(e.what()));
        }
    }
    out << address << Qt::endl;
    return ExitOk;
}
