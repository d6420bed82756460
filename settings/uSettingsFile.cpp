#include "settings/uSettingsFile.h"

#include "settings/uKey.h"

#include <QDir>
#include <QFileInfo>

namespace {
const QString kMain = QStringLiteral("Main");
const QString kFTP = QStringLiteral("FTP");
const QString kPosition = QStringLiteral("Position");

QString ReadEnciphered(const TIniFile& ini, const QString& key)
{
    return TKey::Decrypt(ini.ReadString(kFTP, key, TKey::Encrypt(QString())));
}
} // namespace

QString TSettingsFile::GetSettingsFolder(const QString& productName)
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base)) // a relative value is ignored, as XDG asks
        base = QDir::homePath() + QStringLiteral("/.config");
    if (!base.endsWith(u'/'))
        base += u'/';
    QString folder = base + QStringLiteral("Korvath/") + productName;
    if (!folder.endsWith(u'/'))
        folder += u'/';
    QDir().mkpath(folder);
    return folder;
}

QString TSettingsFile::IniFileNameFor(const QString& settingsFolder, const QString& executablePath)
{
    QString name = QFileInfo(executablePath).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot >= 0)
        name.truncate(dot);
    return settingsFolder + name + QStringLiteral(".ini");
}

bool TSettingsFile::ReadWindowPlacement(const TIniFile& ini, TSettingsFields& fields)
{
    for (const char* key : {"X", "Y", "Width", "Height"})
        if (!ini.ValueExists(kPosition, QLatin1String(key)))
            return false;
    const TSettingsFields defaults;
    fields.iSLeft = ini.ReadInteger(kPosition, QStringLiteral("X"), defaults.iSLeft);
    fields.iSTop = ini.ReadInteger(kPosition, QStringLiteral("Y"), defaults.iSTop);
    fields.iSWidth = ini.ReadInteger(kPosition, QStringLiteral("Width"), defaults.iSWidth);
    fields.iSHeight = ini.ReadInteger(kPosition, QStringLiteral("Height"), defaults.iSHeight);
    fields.iSSplit = ini.ReadInteger(kPosition, QStringLiteral("Splitter"), defaults.iSSplit);
    return true;
}

void TSettingsFile::ReadSettings(const TIniFile& ini, TSettingsFields& fields)
{
    const TSettingsFields defaults;
    fields.bJPEG = ini.ReadBool(kMain, QStringLiteral("JPEG"), defaults.bJPEG);
    fields.bBeep = ini.ReadBool(kMain, QStringLiteral("Beep"), defaults.bBeep);
    fields.iBGColorKind = ini.ReadInteger(kMain, QStringLiteral("Background as file"), defaults.iBGColorKind);
    fields.iColor = ini.ReadInteger(kMain, QStringLiteral("Color"), defaults.iColor);
    fields.bRunAtStartup = ini.ReadBool(kMain, QStringLiteral("Run at startup"), defaults.bRunAtStartup);
    fields.bShowGuides = ini.ReadBool(kMain, QStringLiteral("Show guides"), defaults.bShowGuides);
    fields.bCaptureMouse = ini.ReadBool(kMain, QStringLiteral("Capture mouse"), defaults.bCaptureMouse);
    fields.fnEditor = ini.ReadString(kMain, QStringLiteral("Editor"), defaults.fnEditor);
    fields.sShortener = ini.ReadString(kMain, QStringLiteral("Shortener"), defaults.sShortener);

    fields.sFTPServer = ReadEnciphered(ini, QStringLiteral("Server"));
    fields.iFTPPort = ini.ReadInteger(kFTP, QStringLiteral("Port"), defaults.iFTPPort);
    fields.sFTPUsername = ReadEnciphered(ini, QStringLiteral("Username"));
    fields.sFTPPassword = ReadEnciphered(ini, QStringLiteral("Password"));
    fields.sFTPFolder = ReadEnciphered(ini, QStringLiteral("Folder"));
    fields.sHTTPPath = ReadEnciphered(ini, QStringLiteral("Path"));
}

void TSettingsFile::WriteSettings(TIniFile& ini, const TSettingsFields& fields)
{
    ini.WriteBool(kMain, QStringLiteral("JPEG"), fields.bJPEG);
    ini.WriteBool(kMain, QStringLiteral("Beep"), fields.bBeep);
    ini.WriteInteger(kMain, QStringLiteral("Background as file"), fields.iBGColorKind);
    ini.WriteInteger(kMain, QStringLiteral("Color"), fields.iColor);
    ini.WriteBool(kMain, QStringLiteral("Run at startup"), fields.bRunAtStartup);
    ini.WriteBool(kMain, QStringLiteral("Show guides"), fields.bShowGuides);
    ini.WriteBool(kMain, QStringLiteral("Capture mouse"), fields.bCaptureMouse);
    ini.WriteString(kMain, QStringLiteral("Editor"), fields.fnEditor);
    // The shortening service is an optional key: a file gets it only when it names another
    // service than the stock one, so that an ordinary settings file holds the usual keys only.
    if (ini.ValueExists(kMain, QStringLiteral("Shortener")) ||
        fields.sShortener != TSettingsFields().sShortener)
        ini.WriteString(kMain, QStringLiteral("Shortener"), fields.sShortener);

    ini.WriteString(kFTP, QStringLiteral("Server"), TKey::Encrypt(fields.sFTPServer));
    ini.WriteInteger(kFTP, QStringLiteral("Port"), fields.iFTPPort);
    ini.WriteString(kFTP, QStringLiteral("Username"), TKey::Encrypt(fields.sFTPUsername));
    ini.WriteString(kFTP, QStringLiteral("Password"), TKey::Encrypt(fields.sFTPPassword));
    ini.WriteString(kFTP, QStringLiteral("Folder"), TKey::Encrypt(fields.sFTPFolder));
    ini.WriteString(kFTP, QStringLiteral("Path"), TKey::Encrypt(fields.sHTTPPath));

    ini.WriteInteger(kPosition, QStringLiteral("X"), fields.iSLeft);
    ini.WriteInteger(kPosition, QStringLiteral("Y"), fields.iSTop);
    ini.WriteInteger(kPosition, QStringLiteral("Width"), fields.iSWidth);
    ini.WriteInteger(kPosition, QStringLiteral("Height"), fields.iSHeight);
    ini.WriteInteger(kPosition, QStringLiteral("Splitter"), fields.iSSplit);
}
