#pragma once

#include <QString>

class QTextStream;

// `velbrook --test-connection`: the connection test of the Parameters dialog with the settings
// file's account, without any window, display or running instance. Each step that passes goes
// to `out`, a step that fails to `err` (after "velbrook: "). Returns the exit code (TExitCode):
// ExitLoginRefused when the server could not be reached, refused the login or is not trusted,
// ExitTransferFailed when the folder, the upload or the public address failed.
int TestConnectionFromCommandLine(const QString& iniFileName, QTextStream& out, QTextStream& err);

// What the command line says of a server that could not be verified, in place of the window's
// question that nobody can answer there: `pin` is the key it showed.
QString UntrustedServerHelp(const QString& host, const QString& pin);
