#pragma once

#include <QString>

class QTextStream;
struct TCommandLine;

// `velbrook --share FILE`: shares one image file with the settings file's FTP account, as the
// Share command does, without any window, display or running instance. The public address
// (the short one with --short) goes to `out`; an error goes to `err`. Returns the exit code
// (TExitCode).
int ShareFromCommandLine(const TCommandLine& command, const QString& iniFileName, QTextStream& out,
                         QTextStream& err);
