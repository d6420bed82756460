#pragma once

#include "imaging/uPngImage.h"

#include <QByteArray>
#include <QString>

// Small helpers shared by the tests: where the sources and fixtures are, reading a file, and the
// peak of the memory in use.
namespace TestSupport {
QString SourceDir();
QString FixturePath(const QString& name);
// The file as UTF-8 text; empty when it cannot be read.
QString ReadText(const QString& fileName);
// The peak of this process's resident memory in KiB (VmHWM); -1 when unknown.
qint64 PeakResidentKiB();
// The same for the process `pid`.
qint64 PeakResidentKiB(qint64 pid);
// Brings that peak down to the memory in use now; false where the kernel does not allow it.
bool ResetPeakResident();
// Writes `bytes` to a new file in `folder` (f1, f2, …) and gives its path; ends the test
// program when it cannot.
QString WriteNewFile(const QString& folder, const QByteArray& bytes);
// A picture of random 8-bit samples, the same for the same seed.
TPngImage Noise(int w, int h, bool alpha, quint32 seed = 7);
} // namespace TestSupport
