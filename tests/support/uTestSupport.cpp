/*
 * Shared test helpers: paths in the source tree, reading files, measuring and resetting the peak
 * resident memory through /proc, writing numbered scratch files, and building seeded random PNG
 * pictures.
 */
#include "tests/support/uTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>

namespace TestSupport {
QString SourceDir()
{
    return QStringLiteral(VELBROOK_SOURCE_DIR);
}
QString FixturePath(const QString& name)
{
    return SourceDir() + QStringLiteral("/tests/fixtures/") + name;
}
QString ReadText(const QString& fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}
qint64 PeakResidentKiB()
{
    return PeakResidentKiB(QCoreApplication::applicationPid());
}
qint64 PeakResidentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}
bool ResetPeakResident()
{
    // "5" resets the peak (Linux 4.0 and later).
    QFile reset(QStringLiteral("/proc/self/clear_refs"));
    // The final PeakResidentKiB() check also requires that the status file can be read again after
    // the reset.
    return reset.open(QIODevice::WriteOnly) && reset.write("5") == 1 && reset.flush() &&
           PeakResidentKiB() >= 0;
}
QString WriteNewFile(const QString& folder, const QByteArray& bytes)
{
    // One counter for the whole process, so names never repeat within a run, even across folders.
    static int n = 0;
    const QString name = QDir(folder).filePath(QStringLiteral("f%1").arg(++n));
    QFile f(name);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write the local file");
    return name;
}
TPngImage Noise(int w, int h, bool alpha, quint32 seed)
{
    TPngImage png(alpha ? TPngImage::COLOR_RGBALPHA : TPngImage::COLOR_RGB, 8, w, h);
    QRandomGenerator random(seed);
    // Draws each row's colour bytes and then that row's alpha bytes from one generator. Changing
    // this order would change the picture produced for a given seed.
    for (int y = 0; y < h; ++y) {
        for (qsizetype i = 0; i < png.RowBytes(); ++i)
            png.Scanline(y)[i] = uint8_t(random.bounded(256));
        if (alpha)
            for (int x = 0; x < w; ++x)
                png.AlphaScanline(y)[x] = uint8_t(random.bounded(256));
    }
    return png;
}
} // namespace TestSupport
