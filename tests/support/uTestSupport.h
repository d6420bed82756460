#pragma once

#include <QString>

// Small helpers shared by the tests: where the sources and fixtures are, and reading a file.
namespace TestSupport {
QString SourceDir();
QString FixturePath(const QString& name);
// The file as UTF-8 text; empty when it cannot be read.
QString ReadText(const QString& fileName);
} // namespace TestSupport
