/*
 * Maps a TSettingsFields record to and from an INI file in four sections: Main, FTP, Position and
 * Editor. A missing key reads as the value in a default-constructed record. Writing leaves
 * optional keys out of the file until they hold a non-default value or are already present. The
 * five credential fields pass through TKey in both directions, and the helpers consult the cipher
 * library only when a non-empty text is at stake. ReadSettings reports a credential it could not
 * read, and CanEncipher tells beforehand whether WriteSettings can store the credentials.
 */
#include "settings/uSettingsFile.h"

#include "settings/uKey.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {
const QString kMain = QStringLiteral("Main");
const QString kFTP = QStringLiteral("FTP");
const QString kPosition = QStringLiteral("Position");
const QString kEditor = QStringLiteral("Editor");

// Deciphers the value of `key` into `field`; false, leaving the field empty, when the file holds
// a text and the cipher cannot run to read it.
bool ReadEnciphered(const TIniFile& ini, const QString& key, QString& field)
{
    // The default is the encryption of the empty text, which is itself empty, so a missing key
    // reads as empty. CanRun is consulted only for a non-empty stored text, and Decrypt with no
    // key uses DefaultKey.
    const QString stored = ini.ReadString(kFTP, key, TKey::Encrypt(QString()));
    const bool readable = stored.isEmpty() || TKey::CanRun();
    field = readable ? TKey::Decrypt(stored) : QString();
    return readable;
}

// An optional key: written only when the file has it already or the value is not the default,
// so that a file of an ordinary plain-FTP set-up keeps the usual keys only.
void WriteOptional(TIniFile& ini, const QString& section, const QString& key, const QString& value,
                   const QString& fallback)
{
    // Example: a Shortener equal to the default and absent from the file writes nothing; once the
    // key is present, it is rewritten on every save, even after a return to the default.
    if (ini.ValueExists(section, key) || value != fallback)
        ini.WriteString(section, key, value);
}

void WriteOptional(TIniFile& ini, const QString& section, const QString& key, int value, int fallback)
{
    // Numbers compare and are stored as their decimal text.
    WriteOptional(ini, section, key, QString::number(value), QString::number(fallback));
}

void WriteEnciphered(TIniFile& ini, const QString& key, const QString& value)
{
    // Without the cipher, the text the file holds stays exactly as it is: an empty field is then
    // one that could not be read, and a new value cannot be stored. The library is looked at
    // only when a text is at stake.
    const bool needsCipher = !value.isEmpty() || !ini.ReadString(kFTP, key, QString()).isEmpty();
    if (needsCipher && !TKey::CanRun())
        return;
    // Example: an empty field over an empty stored key writes the encryption of the empty text,
    // which is empty, without consulting the library.
    ini.WriteString(kFTP, key, TKey::Encrypt(value));
}
} // namespace

QString TSettingsFile::GetSettingsFolder(const QString& productName)
{
    // Example: with XDG_CONFIG_HOME unset, the base is the home folder plus /.config/, followed by
    // the vendor folder and the product name with a trailing slash; mkpath creates any missing
    // levels.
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
    // Only the last extension goes: "tool.bin" gives tool.ini, "a.b.c" gives a.b.ini, and a name
    // without a dot just gains .ini.
    QString name = QFileInfo(executablePath).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot >= 0)
        name.truncate(dot);
    return settingsFolder + name + QStringLiteral(".ini");
}

bool TSettingsFile::ReadWindowPlacement(const TIniFile& ini, TSettingsFields& fields)
{
    // All four keys must exist, or false returns with the record untouched; Splitter alone may be
    // missing, and then it reads as 360.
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

// Returns false only when some credential text could not be deciphered; every other field is read
// from the file, or takes its default, regardless.
bool TSettingsFile::ReadSettings(const TIniFile& ini, TSettingsFields& fields)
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
    fields.bKeyBindingHintShown =
        ini.ReadBool(kMain, QStringLiteral("Key binding hint shown"), defaults.bKeyBindingHintShown);
    fields.sSaveFolder = ini.ReadString(kMain, QStringLiteral("Save folder"), defaults.sSaveFolder);

    fields.iFTPPort = ini.ReadInteger(kFTP, QStringLiteral("Port"), defaults.iFTPPort);
    // Lower-cased on reading, so "SFTP" in the file becomes sftp in the record and is stored
    // lower-cased by the next write.
    const QString protocol =
        ini.ReadString(kFTP, QStringLiteral("Protocol"), defaults.sFTPProtocol).toLower();
    // An unknown protocol is kept as written and shares by plain FTP, as a file without the key.
    fields.sFTPProtocol = protocol;
    fields.sFTPFingerprint = ini.ReadString(kFTP, QStringLiteral("Fingerprint"), QString());
    fields.sFTPHostKey = ini.ReadString(kFTP, QStringLiteral("HostKey"), QString());
    fields.sFTPKeyFile = ini.ReadString(kFTP, QStringLiteral("KeyFile"), QString());
    // A value out of its range is brought within it; a colour keeps its 24 bits.
    fields.iEditorColor = ini.ReadInteger(kEditor, QStringLiteral("Color"), defaults.iEditorColor) & 0xFFFFFF;
    // Clamping makes 0 read as 1 and 50 as 20; the font size likewise lands within 6 to 144.
    fields.iEditorWidth =
        std::clamp(ini.ReadInteger(kEditor, QStringLiteral("Width"), defaults.iEditorWidth), 1, 20);
    fields.iEditorFontSize =
        std::clamp(ini.ReadInteger(kEditor, QStringLiteral("Font size"), defaults.iEditorFontSize), 6, 144);
    fields.bEditorTextFill =
        ini.ReadBool(kEditor, QStringLiteral("Text background"), defaults.bEditorTextFill);
    fields.iEditorRedactColor =
        ini.ReadInteger(kEditor, QStringLiteral("Redact color"), defaults.iEditorRedactColor) & 0xFFFFFF;
    fields.iEditorHighlighterColor =
        ini.ReadInteger(kEditor, QStringLiteral("Highlighter color"), defaults.iEditorHighlighterColor) &
        0xFFFFFF;

    // Every field is read, whatever the outcome of the others.
    return ReadEnciphered(ini, QStringLiteral("Server"), fields.sFTPServer) &
           ReadEnciphered(ini, QStringLiteral("Username"), fields.sFTPUsername) &
           ReadEnciphered(ini, QStringLiteral("Password"), fields.sFTPPassword) &
           ReadEnciphered(ini, QStringLiteral("Folder"), fields.sFTPFolder) &
           ReadEnciphered(ini, QStringLiteral("Path"), fields.sHTTPPath);
}

// True when all five credentials are empty, since storing empty texts needs no cipher, or when the
// cipher runs. Otherwise WriteSettings leaves the stored credential texts as the file holds them.
bool TSettingsFile::CanEncipher(const TSettingsFields& fields)
{
    const bool empty = fields.sFTPServer.isEmpty() && fields.sFTPUsername.isEmpty() &&
                       fields.sFTPPassword.isEmpty() && fields.sFTPFolder.isEmpty() &&
                       fields.sHTTPPath.isEmpty();
    return empty || TKey::CanRun();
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
    // A default-constructed record supplies the fallbacks that WriteOptional compares against.
    const TSettingsFields defaults;
    WriteOptional(ini, kMain, QStringLiteral("Shortener"), fields.sShortener, defaults.sShortener);
    // The key is added only once the flag is true; after that it is written on every save, false
    // included.
    if (fields.bKeyBindingHintShown || ini.ValueExists(kMain, QStringLiteral("Key binding hint shown")))
        ini.WriteBool(kMain, QStringLiteral("Key binding hint shown"), fields.bKeyBindingHintShown);
    WriteOptional(ini, kMain, QStringLiteral("Save folder"), fields.sSaveFolder, defaults.sSaveFolder);

    WriteEnciphered(ini, QStringLiteral("Server"), fields.sFTPServer);
    // Port sits among the enciphered keys but is always written in plain digits.
    ini.WriteInteger(kFTP, QStringLiteral("Port"), fields.iFTPPort);
    WriteEnciphered(ini, QStringLiteral("Username"), fields.sFTPUsername);
    WriteEnciphered(ini, QStringLiteral("Password"), fields.sFTPPassword);
    WriteEnciphered(ini, QStringLiteral("Folder"), fields.sFTPFolder);
    WriteEnciphered(ini, QStringLiteral("Path"), fields.sHTTPPath);
    WriteOptional(ini, kFTP, QStringLiteral("Protocol"), fields.sFTPProtocol, defaults.sFTPProtocol);
    WriteOptional(ini, kFTP, QStringLiteral("Fingerprint"), fields.sFTPFingerprint, QString());
    WriteOptional(ini, kFTP, QStringLiteral("HostKey"), fields.sFTPHostKey, QString());
    WriteOptional(ini, kFTP, QStringLiteral("KeyFile"), fields.sFTPKeyFile, QString());

    // The placement is always written in full, so ReadWindowPlacement finds all four keys after
    // any save.
    ini.WriteInteger(kPosition, QStringLiteral("X"), fields.iSLeft);
    ini.WriteInteger(kPosition, QStringLiteral("Y"), fields.iSTop);
    ini.WriteInteger(kPosition, QStringLiteral("Width"), fields.iSWidth);
    ini.WriteInteger(kPosition, QStringLiteral("Height"), fields.iSHeight);
    ini.WriteInteger(kPosition, QStringLiteral("Splitter"), fields.iSSplit);

    // The editor's section only once the user left the defaults.
    WriteOptional(ini, kEditor, QStringLiteral("Color"), fields.iEditorColor, defaults.iEditorColor);
    WriteOptional(ini, kEditor, QStringLiteral("Width"), fields.iEditorWidth, defaults.iEditorWidth);
    WriteOptional(ini, kEditor, QStringLiteral("Font size"), fields.iEditorFontSize,
                  defaults.iEditorFontSize);
    // The flag goes as 0 or 1 through the integer overload, so only a true flag adds the key to a
    // file that lacks it.
    WriteOptional(ini, kEditor, QStringLiteral("Text background"), int(fields.bEditorTextFill),
                  int(defaults.bEditorTextFill));
    WriteOptional(ini, kEditor, QStringLiteral("Redact color"), fields.iEditorRedactColor,
                  defaults.iEditorRedactColor);
    WriteOptional(ini, kEditor, QStringLiteral("Highlighter color"), fields.iEditorHighlighterColor,
                  defaults.iEditorHighlighterColor);
}
