#pragma once

#include "settings/uIniFile.h"
#include "settings/uSettings.h"

#include <QString>

// Where the settings live and how TSettingsFields travels to and from the settings file.
// The main window calls these from LoadSettings, LoadWindowPlacement and SaveSettings.
class TSettingsFile
{
public:
    TSettingsFile() = delete;

    // $XDG_CONFIG_HOME (else ~/.config), then "Korvath/<product name>/", created with every
    // missing parent (a failure is not reported here). Ends with "/".
    static QString GetSettingsFolder(const QString& productName);
    // The settings folder and the executable's file name with its extension replaced by ".ini"
    // ("velbrook" gives "velbrook.ini", "velbrook.bin" too).
    static QString IniFileNameFor(const QString& settingsFolder, const QString& executablePath);

    // False, reading nothing, when [Position] lacks any of X, Y, Width and Height (a key that is
    // present counts even when its value is not a number); otherwise reads the five placement fields.
    static bool ReadWindowPlacement(const TIniFile& ini, TSettingsFields& fields);
    // [Main], [FTP] and [Editor], with the defaults of a new record for missing keys and non-numbers.
    // False when the file holds enciphered texts and the cipher cannot run on this system to
    // read them; those fields are then empty.
    static bool ReadSettings(const TIniFile& ini, TSettingsFields& fields);
    // [Main], [FTP], [Position] and [Editor], in this order; the five FTP texts enciphered; the
    // editor's keys only when the file has them or a value is not the default. When the cipher
    // cannot run on this system, the enciphered keys keep the texts the file holds, byte for
    // byte, and a value that needs the cipher is not stored.
    static void WriteSettings(TIniFile& ini, const TSettingsFields& fields);
    // False when a text of the FTP account needs the cipher and it cannot run on this system.
    static bool CanEncipher(const TSettingsFields& fields);
};
