#pragma once

#include <QPoint>
#include <QRect>
#include <QString>
#include <Qt>

#include <cstdint>

class QScreen;
class QWidget;

// The strings and numbers of the program's version block. The running program's values are
// fixed when it is built (product "Velbrook" by "Korvath", version from the project).
struct TFileVersionInfo
{
    QString fCompanyName;
    QString fFileDescription;
    QString fFileVersion;
    QString fInternalName;
    QString fLegalCopyRight;
    QString fLegalTradeMark;
    QString fOriginalFileName;
    QString fProductName;
    QString fProductVersion;
    QString fComments;
    std::uint16_t fMajor = 0;
    std::uint16_t fMinor = 0;
    std::uint16_t fRelease = 0;
    std::uint16_t fBuild = 0;
};

// Thin wrappers over the desktop's services; static members only.
class TMisc
{
public:
    TMisc() = delete;

    // Opens an address (or a file) with the desktop's handler. With parameters and an
    // executable file as `sCommand`, starts that program with them as its arguments; no
    // shell is involved. Failures are ignored.
    static void Open(const QString& sCommand, const QString& sParameters);
    // The folder where programs are installed; empty when there is none.
    static QString GetApplicationsPath();
    static void Beep();
    // The folder dialog with `ADir` preselected; on OK `ADir` is the chosen folder and the
    // result true, on cancel `ADir` is emptied and the result false.
    static bool BrowseForFolder(const QString& ATitle, QString& ADir);

    // Modifier keys as of the input event being handled; before any input has arrived
    // (start-up), the live state of the keyboard.
    static bool IsCtrlDown();
    static bool IsShiftDown();
    static bool IsCommandDown(); // Alt
    // Starts following input events; call once early (the program does it before its window).
    static void WatchInput();

    // The nine characters " * / : < > ? \ | are forbidden in file names.
    static bool FilenameContainsForbiddenChars(const QString& filename);
    static QString ReplaceForbiddenCharsInFilename(const QString& filename, const QString& replace);

    // Fills the record for the program at `sAppNamePath` (empty: the running program). A file
    // other than the running program has no version block: the strings come back empty, the
    // numbers unchanged.
    static void GetAppVersionInfo(const QString& sAppNamePath, TFileVersionInfo& aFileVersionInfo);
    // The program writes no log.
    static void Log(const QString& sMsg);

    static bool IsRightClick(Qt::MouseButton Button, Qt::KeyboardModifiers Shift);
    static bool IsLeftClick(Qt::MouseButton Button, Qt::KeyboardModifiers Shift);
    // The language part of the user's locale ("fr"); "en" when it cannot be told.
    static QString GetCurrentLangID();

    // Moves `frm` (never resizes it) into the work area of `AMonitor`, or of the screen that
    // holds it when none is given.
    static void MakeFullyVisible(QWidget* frm, QScreen* AMonitor = nullptr);
    // The rule behind it: the new top-left corner of a rectangle `form` for `workArea`.
    static QPoint FullyVisiblePosition(const QRect& form, const QRect& workArea);
};
