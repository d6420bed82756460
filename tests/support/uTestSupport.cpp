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
} // namespace TestSupport
