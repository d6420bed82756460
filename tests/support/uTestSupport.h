#pragma once

#include <QString>

// Small helpers shared by the tests: where the sources and fixtures are.
namespace TestSupport {
QString SourceDir();
QString FixturePath(const QString& name);
}
