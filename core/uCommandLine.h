#pragma once

#include <QString>
#include <QStringList>

// What a launch was asked to do.
enum class TCommandAction {
    None,          // start, or hand the image argument to the running instance
    CaptureRegion, // the region overlay, as Ctrl+Super+Print
    CaptureWindow, // the foreground window, as Ctrl+Alt+Super+Print
    Toggle,        // show or hide the main window, as Ctrl+Super+I
    Paste,         // the Paste command
    Share,         // share one file without any window, then end
    Help,          // print the options, then end
    // the connection test of the Parameters without any window, then end
    TestConnection
};

// The exit codes of a launch that ends at once (also listed by --help).
enum TExitCode {
    ExitOk = 0,
    ExitFailed = 1,           // the running instance did not take the command; the temporary
                              // folder cannot be used
    ExitBadArguments = 2,     // unknown option, missing value, options that do not go together
    ExitUnreadableImage = 3,  // the file to share is missing, not an image, or cannot be decoded
    ExitLoginRefused = 4,     // the FTP server cannot be reached or refused the login
    ExitTransferFailed = 5,   // a file could not be uploaded
    ExitSettingsMissing = 6,  // no FTP server in the settings, or they cannot be read here
    ExitShorteningFailed = 7, // shared, but the short address could not be had
};

// The command line of a launch, without the program name. Options begin with "--" (or are
// "-h"); "-minimized" and "/minimized" in any case are the start-up switch; "--" ends the
// options.
// Anything else is an argument for the main window, the first one an image as always.
struct TCommandLine
{
    TCommandAction action = TCommandAction::None;
    QString shareFile;
    QString description;
    bool shortAddress = false;
    // What the main window and the hand-off take: the image argument and the start-up switch,
    // in the order given.
    QStringList windowArguments;
    // Why the command line was refused (exit code ExitBadArguments); empty when it is good.
    QString error;

    static TCommandLine Parse(const QStringList& arguments);
    // The name an action travels under to the running instance ("capture-region"); empty for
    // the actions that are not handed over.
    static QString ActionName(TCommandAction action);
    // The action handed over under `name`; None for a name this version does not know.
    static TCommandAction ActionFromName(const QString& name);
    // The text of --help (English; the caller translates it).
    static QString HelpText();
};
