/*
 * Holds the rules about images that need no window: the tests for whether a typed or dropped text
 * names an acceptable image, %NAME% expansion, GUID file names, the per-user temporary folder and
 * its clearing, and the save dialog's filter entries. IsAcceptedImage builds on ExtensionOf,
 * LowerAscii and AddressPath. SaveFilter, FilterIndexForFile and DefaultExtForFilterIndex share
 * one numbering from 1 to 5, and it must stay the same in all three. The temporary-folder
 * functions use POSIX calls directly, so they can check the owner and detect links without
 * following them.
 */
#include "core/uCurrentImage.h"

#include "imaging/uImageHelper.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QString Tr(const char* text)
{
    return QCoreApplication::translate("TfrmMainPelcast", text);
}

// Lower case for the letters A to Z only, as the extension tests compare.
QString LowerAscii(QString text)
{
    for (QChar& c : text)
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + 32);
    return text;
}

// Blank covers space and the C0 controls (up to 0x20), plus DEL and the C1 controls (0x7F to
// 0x9F).
bool IsBlank(QChar c)
{
    return c.unicode() <= 0x20 || (c.unicode() >= 0x7F && c.unicode() <= 0x9F);
}

QString SystemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}
} // namespace

// The result keeps its dot. Example: "dir.x/pic.PNG" gives ".PNG", while in "a.b/c" a '/' follows
// the last dot, so the result is empty.
QString TCurrentImage::ExtensionOf(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return QString();
    for (qsizetype i = dot + 1; i < name.size(); ++i)
        if (name[i] == QLatin1Char('/') || name[i] == QLatin1Char('\\') || name[i] == QLatin1Char(':'))
            return QString();
    return name.mid(dot);
}

bool TCurrentImage::HasAcceptedExtension(const QString& name)
{
    const QString ext = LowerAscii(ExtensionOf(name));
    // The surrounding bars prevent partial matches: ".jp" becomes "|.jp|", which is not in the
    // list, and an empty extension becomes "||", which is not there either.
    return QLatin1String(AcceptedExtensions).contains(QLatin1Char('|') + ext + QLatin1Char('|'));
}

bool TCurrentImage::IsAcceptedImage(const QString& text)
{
    // Any exception from the checks below turns into false.
    try {
        if (text.isEmpty())
            return false;
        if (IsRemoteAddress(text))
            return HasAcceptedExtension(AddressPath(text));
        return QFileInfo(text).isFile() && HasAcceptedExtension(text);
    } catch (...) {
        return false;
    }
}

bool TCurrentImage::IsRemoteAddress(const QString& text)
{
    return text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://"));
}

QString TCurrentImage::AddressPath(const QString& address)
{
    // The cut is made at whichever of '?' and '#' comes first.
    const qsizetype end = address.indexOf(QRegularExpression(QStringLiteral("[?#]")));
    return end < 0 ? address : address.left(end);
}

QString TCurrentImage::RefusalReason(const QString& text)
{
    // Local paths and accepted addresses get an empty reason, so callers can treat an empty result
    // as nothing to report.
    if (!IsRemoteAddress(text) || IsAcceptedImage(text))
        return QString();
    return Tr("The address %1 does not name a picture: Velbrook takes an http or https address whose "
              "path ends in .bmp, .jpg, .jpeg, .gif or .png.")
        .arg(text);
}

QString TCurrentImage::ExpandEnvironment(const QString& text)
{
    // A reference to an undefined variable is copied with its opening "%", and its closing "%"
    // may open the next reference.
    QString result;
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype open = text.indexOf(QLatin1Char('%'), i);
        const qsizetype close = open < 0 ? -1 : text.indexOf(QLatin1Char('%'), open + 1);
        if (close < 0) {
            result += text.mid(i);
            break;
        }
        result += text.mid(i, open - i);
        const QString name = text.mid(open + 1, close - open - 1);
        const QByteArray key = name.toLocal8Bit();
        // An empty name, as in "%%", is never looked up: its first '%' is copied and the second
        // may open the next reference.
        if (!name.isEmpty() && qEnvironmentVariableIsSet(key.constData())) {
            result += qEnvironmentVariable(key.constData());
            i = close + 1;
        } else {
            // Example with only B defined: "%A%B%" copies "%A" and resumes at the second '%',
            // which then opens "%B%", so the result is "%A" followed by the value of B.
            result += text.mid(open, close - open);
            i = close;
        }
    }
    // Blanks are trimmed after expansion, so the values of variables are trimmed too.
    qsizetype begin = 0, end = result.size();
    while (begin < end && IsBlank(result[begin]))
        ++begin;
    while (end > begin && IsBlank(result[end - 1]))
        --end;
    return result.mid(begin, end - begin);
}

QString TCurrentImage::GenerateFilename()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString TCurrentImage::GetTempDirectory(const QString& internalName)
{
    // The user's temporary folder as named, not QDir::tempPath(): that one resolves the name to
    // the folder on disk and, once the folder has been removed, gives an empty path, which would
    // put the program's folder at the root (or wherever the program runs).
    QString base = qEnvironmentVariable("TMPDIR");
    base = base.isEmpty() ? QStringLiteral("/tmp") : QDir::cleanPath(QDir(base).absolutePath());
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    // The uid suffix keeps users apart in a shared temporary folder; for example, uid 1000 with
    // the name App gives "/tmp/App-1000/".
    const QString folder = base + internalName + QStringLiteral("-%1/").arg(getuid());
    // mkpath makes only the base. The per-user folder itself is made by mkdir with mode 0700, so
    // its permissions are set from the start.
    QDir().mkpath(base);
    // chopped(1) drops the trailing '/', so lstat examines the entry itself.
    const QByteArray path = QFile::encodeName(folder.chopped(1));
    // A failure to create it shows later, as a failure to write the file meant for it.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return folder;
    struct stat st;
    // lstat does not follow a symbolic link, so a link shows as a link and the S_ISDIR test then
    // refuses it.
    if (::lstat(path.constData(), &st) != 0)
        return folder;
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid())
        throw ETempFolderError(Tr("The temporary folder %1 is a link, not a folder, or belongs to another "
                                  "user: it is not used.")
                                   .arg(folder));
    // An existing folder of ours with other permissions is narrowed to 0700.
    if ((st.st_mode & 0777) != 0700)
        ::chmod(path.constData(), 0700);
    return folder;
}

void TCurrentImage::ClearTempDirectory(const QString& folder, const QString& keep)
{
    const QByteArray dirPath = QFile::encodeName(folder);
    DIR* dir = ::opendir(dirPath.constData());
    if (!dir)
        return;
    const int dirFd = ::dirfd(dir);
    const QString kept = keep.isEmpty() ? QString() : QFileInfo(keep).absoluteFilePath();
    // All the names are collected before any deletion, so that unlinking entries does not disturb
    // the readdir walk.
    QList<QByteArray> names;
    while (const dirent* entry = ::readdir(dir)) {
        struct stat st;
        // With AT_SYMLINK_NOFOLLOW a link counts as a non-folder entry, so the link itself is
        // removed and its target stays. Folders, including "." and "..", are skipped.
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
            names << QByteArray(entry->d_name);
    }
    for (const QByteArray& name : names) {
        // keep is compared by absolute path, so a relative keep still matches the file it names.
        if (!kept.isEmpty() &&
            QFileInfo(QDir(folder).filePath(QFile::decodeName(name))).absoluteFilePath() == kept)
            continue;
        if (::unlinkat(dirFd, name.constData(), 0) == 0)
            continue;
        const int error = errno;
        // Only these errors stop the clearing. The directory is closed first, because the throw
        // leaves the function.
        if (error == ENOENT || error == EACCES || error == EPERM || error == EBUSY || error == ETXTBSY) {
            ::closedir(dir);
            throw ETempFolderError(SystemText(error));
        }
    }
    ::closedir(dir);
}

QString TCurrentImage::SaveFilter()
{
    return Tr("JPEG files (*.jpg;*.jpeg)|*.jpg;*.jpeg|PNG file (*.png)|*.png|GIF file (*.gif)|*.gif|BMP file "
              "(*.bmp)|*.bmp|All files (*.*)|*.*");
}

// The numbers follow the order of SaveFilter's entries: JPEG 1, PNG 2, GIF 3, BMP 4, All files 5.
int TCurrentImage::FilterIndexForFile(const QString& fileName)
{
    switch (TImageHelper::GetGraphicType(fileName)) {
    case gteJPG:
        return 1;
    case gtePNG:
        return 2;
    case gteGIF:
        return 3;
    case gteBMP:
        return 4;
    default:
        return 5;
    }
}

QString TCurrentImage::DefaultExtForFilterIndex(int filterIndex)
{
    switch (filterIndex) {
    case 2:
        return QStringLiteral(".png");
    case 3:
        return QStringLiteral(".gif");
    case 4:
        return QStringLiteral(".bmp");
    default:
        return QStringLiteral(".jpg");
    }
}

QString TCurrentImage::CompleteSaveName(const QString& fileName, int filterIndex)
{
    // Example: "shot" with entry 2 becomes "shot.png", while "shot.JPG" stays as it is whatever
    // entry is selected.
    return HasAcceptedExtension(fileName) ? fileName : fileName + DefaultExtForFilterIndex(filterIndex);
}
