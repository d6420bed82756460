#include "tests/support/uTestSupport.h"

namespace TestSupport {
QString SourceDir() { return QStringLiteral(VELBROOK_SOURCE_DIR); }
QString FixturePath(const QString& name) { return SourceDir() + QStringLiteral("/tests/fixtures/") + name; }
}
