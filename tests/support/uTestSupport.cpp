#include "tests/support/uTestSupport.h"

#include <QFile>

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
    QFile status(QStringLiteral("/proc/self/status"));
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
    return reset.open(QIODevice::WriteOnly) && reset.write("5") == 1 && reset.flush() &&
           PeakResidentKiB() >= 0;
}
} // namespace TestSupport
