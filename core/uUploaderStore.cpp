/*
 * Keeps the custom uploaders as files in a private folder under the settings folder. Import parses
 * an outside file, picks its name and writes it back in its parsed form. Names lists the valid
 * names found, Load and Remove find a file by name, and Export writes a loaded uploader elsewhere.
 * Every name passes CheckName before it becomes a path. Writes go through WritePrivate
 * (owner-only) and reads through ReadSmall (at most one megabyte).
 */
#include "core/uUploaderStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

namespace {
// Every message of the store is translated under the context "TCustomUploader".
QString Tr(const char* text)
{
    return QCoreApplication::translate("TCustomUploader", text);
}

const QString Extension = QStringLiteral(".sxcu");
// Uploader files are a few hundred bytes; anything much larger is not one.
constexpr qint64 MostBytes = 1024 * 1024;

void WritePrivate(const QString& fileName, const QByteArray& bytes)
{
    // QSaveFile writes to a temporary file and replaces fileName only on commit, so a failed write
    // leaves an existing file as it was.
    QSaveFile file(fileName);
    auto fail = [&] {
        throw EUploaderError(Tr("Cannot create file \"%1\". %2").arg(fileName, file.errorString()));
    };
    if (!file.open(QIODevice::WriteOnly))
        fail();
    // Set before a byte is written: the tokens are never readable by others, not even for a moment.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A short write and a failed commit both end in fail; an uncommitted QSaveFile discards its
    // temporary file when it is destroyed.
    if (file.write(bytes) != bytes.size() || !file.commit())
        fail();
}

QByteArray ReadSmall(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EUploaderError(Tr("Cannot open file \"%1\". %2").arg(fileName, file.errorString()));
    // Reading one byte past the limit tells a file of exactly MostBytes (kept) from a larger one
    // (refused) without reading all of a large file.
    const QByteArray bytes = file.read(MostBytes + 1);
    if (bytes.size() > MostBytes)
        throw EUploaderError(Tr("The file \"%1\" is too large for a custom uploader.").arg(fileName));
    return bytes;
}
} // namespace

// `folder` keeps a trailing "/", so PathOf can append a name directly: "S/" gives "S/uploaders/".
TUploaderStore::TUploaderStore(const QString& settingsFolder)
    : folder(settingsFolder + QStringLiteral("uploaders/"))
{
}

void TUploaderStore::CheckName(const QString& name)
{
    // front() and back() are reached only when isEmpty() is false, through the short circuit of
    // ||. " Host" fails on its leading space and ".x" on its dot.
    bool bad = name.isEmpty() || name.size() > 100 || name.startsWith(u'.') || name.front().isSpace() ||
               name.back().isSpace();
    for (QChar c : name)
        bad = bad || c == u'/' || c == u'\\' || c.unicode() < 0x20 || c.unicode() == 0x7f;
    if (bad)
        throw EUploaderError(Tr("\"%1\" cannot name an uploader: use a name without \"/\", \"\\\" or line "
                                "breaks, not starting with a dot, of at most 100 characters (the Name "
                                "in the file).")
                                 .arg(QString(name).replace(u'\n', u' ').replace(u'\r', u' ')));
}

QString TUploaderStore::PathOf(const QString& name) const
{
    // Checked before joining, so a name such as "../x" throws here and no path outside the folder
    // is ever built.
    CheckName(name);
    return folder + name + Extension;
}

void TUploaderStore::MakeFolder() const
{
    // cleanPath drops the trailing "/", so lstat below examines the folder entry itself and not
    // what a link points to.
    const QByteArray path = QFile::encodeName(QDir::cleanPath(folder));
    // The result of mkpath is not checked: a folder that could not be made fails the lstat test
    // next.
    QDir().mkpath(folder);
    // Ours and private: a link or another user's folder in its place is not written through.
    struct stat st;
    // lstat does not follow a symbolic link, so a link in the folder's place fails S_ISDIR; a
    // folder owned by another user fails the uid test.
    if (lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        throw EUploaderError(
            Tr("The folder \"%1\" cannot be used: it is not a folder of yours.").arg(folder));
    // chmod runs only when a group or other bit is set: 0755 becomes 0700, while 0700 is left
    // alone.
    if ((st.st_mode & 077) != 0 && chmod(path.constData(), 0700) != 0)
        throw EUploaderError(Tr("The folder \"%1\" cannot be made private.").arg(folder));
}

QString TUploaderStore::Import(const QString& fileName)
{
    // Parsing comes first, so a file that is not an uploader throws before a name is chosen or the
    // folder is touched.
    const TCustomUploader uploader = TCustomUploaderFile::Parse(ReadSmall(fileName));
    // With an empty Name, "My Host.v2.sxcu" is kept as "My Host.v2": completeBaseName drops only
    // the last suffix.
    const QString name = uploader.Name.isEmpty() ? QFileInfo(fileName).completeBaseName() : uploader.Name;
    const QString target = PathOf(name);
    // PathOf has already run, so a name that cannot be used throws before the folder is created.
    MakeFolder();
    WritePrivate(target, TCustomUploaderFile::Write(uploader));
    return name;
}

QStringList TUploaderStore::Names() const
{
    QStringList names;
    const QFileInfoList files =
        QDir(folder).entryInfoList({QStringLiteral("*") + Extension}, QDir::Files | QDir::Hidden, QDir::Name);
    for (const QFileInfo& file : files) {
        // The filter has matched ".sxcu", so dropping that many characters leaves the name. Hidden
        // files are listed, but their leading dot fails CheckName.
        const QString name = file.fileName().chopped(Extension.size());
        try {
            CheckName(name);
            names << name;
        } catch (const EUploaderError&) {
            // A file put there by hand under a name no import gives: not an uploader of the list.
        }
    }
    // QDir::Name alone would put "Gamma" before "beta"; this order ignores capitals.
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    return names;
}

TCustomUploader TUploaderStore::Load(const QString& name) const
{
    const QString path = PathOf(name);
    // Checked first, so a missing uploader gets this message rather than the open error from
    // ReadSmall.
    if (!QFileInfo::exists(path))
        throw EUploaderError(Tr("There is no uploader named \"%1\".").arg(name));
    try {
        return TCustomUploaderFile::Parse(ReadSmall(path));
    } catch (const EUploaderError& e) {
        // Read and parse errors are thrown again with the uploader's name in front, so the user
        // knows which stored file cannot be used.
        throw EUploaderError(Tr("The uploader \"%1\" cannot be used: %2").arg(name, e.Text()));
    }
}

void TUploaderStore::Export(const QString& name, const QString& fileName) const
{
    // Export goes through Load, so the written file is the parsed uploader written again, and a
    // broken stored file throws before fileName is touched.
    WritePrivate(fileName, TCustomUploaderFile::Write(Load(name)));
}

void TUploaderStore::Remove(const QString& name)
{
    const QString path = PathOf(name);
    if (!QFileInfo::exists(path))
        throw EUploaderError(Tr("There is no uploader named \"%1\".").arg(name));
    QFile file(path);
    if (!file.remove())
        throw EUploaderError(Tr("Cannot delete file \"%1\". %2").arg(path, file.errorString()));
}
