#pragma once

#include "settings/uSettings.h"

#include <QString>

#include <functional>

class EUntrustedServer;
class TFtpClient;
class THttpClient;

// The share itself, without any window: the file that goes up, the upload of the image with
// its description and colour files, the public address, and its shortening. The Share command
// of the main window and the window-free `--share` of the command line both run it.
class TShareSequence
{
public:
    TShareSequence() = delete;

    // Which step an error came from.
    enum class TPhase { Connect, Transfer };

    // The file that is uploaded for the image file `fnImage`, and in `E` the extension of the
    // remote name: a bitmap becomes the JPEG `convertedBase` + ".jpg" when `bJPEG` is set;
    // any other file goes up as it is, under its own extension as written.
    static QString PrepareFile(const QString& fnImage, bool bJPEG, const QString& convertedBase, QString& E);

    // Connects with the account of `s`, uploads `fnUpload` as the FTP folder + `remote`, then
    // the description as remote + ".desc" and, for the colour kind bckFile, `colorHex` as
    // remote + ".color" (both written in `temp`, a folder ending with "/"), and disconnects.
    // `imageShared` is told the image's address as soon as the image is on the server. Returns
    // the public address (with the colour parameter for bckParameter); empty when the
    // connection did not come up or the server was not trusted. A server that could not be
    // verified is put to `trust`: true pins its key for this connection (the caller keeps it);
    // without `trust` its question is thrown. Errors throw; `phase` tells where they happened.
    static QString Upload(TFtpClient& ftp, const TSettingsFields& s, const QString& fnUpload,
                          const QString& remote, const QString& description, const QString& colorHex,
                          const QString& temp, const std::function<void(const QString&)>& imageShared,
                          const std::function<bool(const EUntrustedServer&)>& trust = {},
                          TPhase* phase = nullptr);

    // "#RRGGBB" of a colour held as 0x00BBGGRR.
    static QString ColorToHex(quint32 color);

    // The short address of `address` from the shortening service at `shortener`. Throws when
    // the service fails or does not answer with one address.
    static QString Shorten(THttpClient& http, const QString& shortener, const QString& address);
    // The short address in a reply of the shortening service: the reply without the white
    // space around it, when that is one http or https address. Throws with the reply otherwise.
    static QString ShortAddress(const QString& reply);
};
