#pragma once

#include <QString>

// How the background colour travels with a shared image.
enum TBackgroundColorKind { bckFile = 0, bckParameter = 1, bckIgnore = 2 };

// Every persistent setting, as held in memory between the start and the next close request.
// The main window derives from this record, so its commands read the fields by their own names.
struct TSettingsFields
{
    // [Main]
    bool bJPEG = true;
    bool bBeep = true;
    int iBGColorKind = bckFile; // raw value as read; see BGColorKind()
    int iColor = 0;             // 0x00BBGGRR, the colour selected in the colour box
    bool bRunAtStartup = false;
    bool bShowGuides = true;
    bool bCaptureMouse = false;
    QString fnEditor;
    QString sShortener = QStringLiteral("https://tinyurl.com");
    // The first start on a desktop that gives no global keys said how to bind the commands.
    bool bKeyBindingHintShown = false;
    // The folder the last Save wrote to: the next run's Save opens there (empty: the Pictures folder).
    QString sSaveFolder;

    // [FTP]
    QString sFTPServer;
    int iFTPPort = 21;
    QString sFTPUsername;
    QString sFTPPassword;
    QString sFTPFolder;
    QString sHTTPPath;
    // How the share reaches the server: "ftp", "ftps" (explicit TLS) or "sftp".
    QString sFTPProtocol = QStringLiteral("ftp");
    // The FTPS server key the user chose to trust ("sha256//<base64>"), the SFTP host key
    // ("SHA256:<base64>", as OpenSSH shows it), and the SFTP private key file.
    QString sFTPFingerprint;
    QString sFTPHostKey;
    QString sFTPKeyFile;

    // [Editor]: what the editor's drawing tools start with.
    int iEditorColor = 0x0000FF; // 0x00BBGGRR: red
    int iEditorWidth = 3;        // 1 to 20 pixels
    int iEditorFontSize = 16;    // 6 to 144 pixels
    bool bEditorTextFill = false;
    int iEditorRedactColor = 0x000000;      // Redact's own colour: black
    int iEditorHighlighterColor = 0x00FFFF; // Highlighter's own colour: yellow

    // [Position]
    int iSLeft = 200;
    int iSTop = 200;
    int iSWidth = 800;
    int iSHeight = 400;
    int iSSplit = 360;

    // The colour selected in the colour box (24 bits) becomes the stored value, unless that value
    // already shows it: bits above the 24 (a system colour, -16777201) stay while the user keeps
    // the colour.
    void KeepOrSetColor(quint32 selected)
    {
        if ((quint32(iColor) & 0xFFFFFF) != selected)
            iColor = int(selected);
    }

    // The port a protocol uses unless told otherwise.
    static int DefaultPort(const QString& protocol) { return protocol == QLatin1String("sftp") ? 22 : 21; }

    // A stored value outside 0 to 2 counts as a colour file.
    TBackgroundColorKind bckBGColorKind() const
    {
        return (iBGColorKind >= bckFile && iBGColorKind <= bckIgnore) ? TBackgroundColorKind(iBGColorKind)
                                                                      : bckFile;
    }
};
