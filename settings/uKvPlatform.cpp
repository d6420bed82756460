/*
 * Wraps Qt desktop services for the rest of the program: opening files and addresses, the folder
 * dialog, modifier-key queries, file-name character checks, the version record and window
 * placement. The three modifier queries share one event filter, which Watch creates lazily and
 * parents to the application object. Until that filter sees its first input event, the queries ask
 * the window system for the live keyboard state. MakeFullyVisible picks a screen and applies the
 * position that FullyVisiblePosition computes, and that rule stays free of widgets.
 */
#include "settings/uKvPlatform.h"

#include "settings/uVersion.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QProcess>
#include <QScreen>
#include <QUrl>
#include <QWidget>

namespace {
// The folder the folder dialog is to preselect.
QString sBrowseDir;

const QString ForbiddenChars = QStringLiteral("\"*/:<>?\\|");

// Notes whether an input event has been handled yet: until then the modifier state of the
// last event means nothing and the keyboard is asked directly.
class TInputWatch final : public QObject
{
public:
    bool seen = false;
    // Only observes: it returns false, so every event still reaches its receiver, and once seen is
    // true it stops checking event types.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (!seen) {
            switch (event->type()) {
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseMove:
            case QEvent::Wheel:
                seen = true;
                break;
            default:
                break;
            }
        }
        return false;
    }
};

// The filter exists only once an application object does; before that this returns null, and a
// later call tries again. The application object owns the filter as its parent.
TInputWatch* Watch()
{
    static TInputWatch* watch = nullptr;
    if (!watch && QCoreApplication::instance()) {
        watch = new TInputWatch;
        watch->setParent(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(watch);
    }
    return watch;
}

// keyboardModifiers reflects the last input event Qt processed, which means nothing until one
// arrives; queryKeyboardModifiers asks the window system on every call.
Qt::KeyboardModifiers Modifiers()
{
    const TInputWatch* watch = Watch();
    if (watch && watch->seen)
        return QGuiApplication::keyboardModifiers();
    return QGuiApplication::queryKeyboardModifiers();
}
} // namespace

void TMisc::Open(const QString& sCommand, const QString& sParameters)
{
    const QFileInfo file(sCommand);
    // Both conditions are needed: without parameters, even an executable file goes to the
    // desktop's handler instead of being started.
    if (!sParameters.isEmpty() && file.isFile() && file.isExecutable()) {
        // splitCommand honours quotes, so -a "b c" gives the two arguments -a and b c.
        QProcess::startDetached(file.absoluteFilePath(), QProcess::splitCommand(sParameters));
        return;
    }
    // Relative names resolve against the working directory, and input that could be either a file
    // or an address is taken as a file.
    QDesktopServices::openUrl(QUrl::fromUserInput(sCommand, QDir::currentPath(), QUrl::AssumeLocalFile));
}

QString TMisc::GetApplicationsPath()
{
    const QFileInfo bin(QStringLiteral("/usr/bin"));
    return bin.isDir() ? bin.absoluteFilePath() : QString();
}

void TMisc::Beep()
{
    QApplication::beep();
}

bool TMisc::BrowseForFolder(const QString& ATitle, QString& ADir)
{
    sBrowseDir = ADir;
    const QString chosen =
        QFileDialog::getExistingDirectory(nullptr, ATitle, sBrowseDir, QFileDialog::ShowDirsOnly);
    // A cancelled dialog returns the empty text, and that is what empties ADir.
    ADir = chosen;
    return !chosen.isEmpty();
}

bool TMisc::IsCtrlDown()
{
    return Modifiers().testFlag(Qt::ControlModifier);
}
bool TMisc::IsShiftDown()
{
    return Modifiers().testFlag(Qt::ShiftModifier);
}
bool TMisc::IsCommandDown()
{
    return Modifiers().testFlag(Qt::AltModifier);
}
void TMisc::WatchInput()
{
    Watch();
}

bool TMisc::FilenameContainsForbiddenChars(const QString& filename)
{
    for (const QChar c : filename)
        if (ForbiddenChars.contains(c))
            return true;
    return false;
}

QString TMisc::ReplaceForbiddenCharsInFilename(const QString& filename, const QString& replace)
{
    QString result;
    result.reserve(filename.size());
    // Each forbidden character becomes the whole replace text, which may be empty or longer: "a:b"
    // gives "a_b" with "_" and "ab" with the empty text.
    for (const QChar c : filename) {
        if (ForbiddenChars.contains(c))
            result += replace;
        else
            result += c;
    }
    return result;
}

void TMisc::GetAppVersionInfo(const QString& sAppNamePath, TFileVersionInfo& aFileVersionInfo)
{
    const QString self = QCoreApplication::applicationFilePath();
    const QString path = sAppNamePath.isEmpty() ? self : sAppNamePath;
    // Comparing canonical paths makes a symlink to the running program count as the program
    // itself; a path that does not exist has an empty canonical form and never matches.
    const bool isSelf =
        !self.isEmpty() && QFileInfo(path).canonicalFilePath() == QFileInfo(self).canonicalFilePath();
    TFileVersionInfo& v = aFileVersionInfo;
    if (!isSelf) {
        // No version block: every string is emptied, the numbers stay.
        const auto major = v.fMajor, minor = v.fMinor, release = v.fRelease, build = v.fBuild;
        v = TFileVersionInfo{};
        v.fMajor = major, v.fMinor = minor, v.fRelease = release, v.fBuild = build;
        return;
    }
    v.fCompanyName = QStringLiteral(VELBROOK_COMPANY_NAME);
    v.fFileDescription = QStringLiteral(VELBROOK_PRODUCT_NAME);
    v.fFileVersion = QStringLiteral(VELBROOK_FILE_VERSION);
    v.fInternalName = QStringLiteral(VELBROOK_INTERNAL_NAME);
    // Adjacent string literals join at compile time, so the company macro has to be a string
    // literal.
    v.fLegalCopyRight = QStringLiteral("Copyright (C) " VELBROOK_COMPANY_NAME);
    v.fLegalTradeMark = QString();
    v.fOriginalFileName = QFileInfo(self).fileName();
    v.fProductName = QStringLiteral(VELBROOK_PRODUCT_NAME);
    v.fProductVersion = QStringLiteral(VELBROOK_PRODUCT_VERSION);
    v.fComments = QString();
    v.fMajor = VELBROOK_VERSION_MAJOR;
    v.fMinor = VELBROOK_VERSION_MINOR;
    v.fRelease = VELBROOK_VERSION_RELEASE;
    v.fBuild = VELBROOK_VERSION_BUILD;
}

void TMisc::Log(const QString&) {}

bool TMisc::IsRightClick(Qt::MouseButton Button, Qt::KeyboardModifiers)
{
    return Button == Qt::RightButton;
}
bool TMisc::IsLeftClick(Qt::MouseButton Button, Qt::KeyboardModifiers)
{
    return Button == Qt::LeftButton;
}

QString TMisc::GetCurrentLangID()
{
    const QLocale locale = QLocale::system();
    if (locale.language() == QLocale::C || locale.language() == QLocale::AnyLanguage)
        return QStringLiteral("en");
    // name() is like "fr_FR"; the part before the underscore is the language.
    const QString lang = locale.name().section(QLatin1Char('_'), 0, 0);
    return lang.isEmpty() ? QStringLiteral("en") : lang;
}

QPoint TMisc::FullyVisiblePosition(const QRect& form, const QRect& workArea)
{
    // Past the right (bottom) edge it moves back flush with that edge; past the left (top) edge,
    // or larger than the work area, it ends flush left (top): the title bar and the window's
    // controls stay within reach whatever its size.
    int left = form.left();
    int top = form.top();
    // Example: with a work area at 0,0 of 1920 by 1080 and a form at x 1800 that is 400 wide,
    // 1800+400 exceeds 1920, so left becomes 1520. A form 2000 wide gives -80, which the next test
    // lifts to 0.
    if (workArea.left() + workArea.width() < left + form.width())
        left = workArea.left() + workArea.width() - form.width();
    if (left < workArea.left())
        left = workArea.left();
    if (workArea.top() + workArea.height() < top + form.height())
        top = workArea.top() + workArea.height() - form.height();
    if (top < workArea.top())
        top = workArea.top();
    return {left, top};
}

void TMisc::MakeFullyVisible(QWidget* frm, QScreen* AMonitor)
{
    if (!frm)
        return;
    const QRect bounds = frm->frameGeometry();
    QScreen* screen = AMonitor;
    // Screen order: the one given, else the one under the frame's centre, else the widget's own;
    // availableGeometry leaves out panels and docks.
    if (!screen)
        screen = QGuiApplication::screenAt(bounds.center());
    if (!screen)
        screen = frm->screen();
    if (!screen)
        return;
    const QPoint pos = FullyVisiblePosition(bounds, screen->availableGeometry());
    // Moves only when the position changes, so a window that is already fully visible gets no
    // move.
    if (pos != bounds.topLeft())
        frm->move(pos);
}
