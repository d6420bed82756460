#include "app/fPelcastMain.h"
#include "app/uApplication.h"
#include "app/uEndReport.h"
#include "app/uMessageDialogs.h"
#include "core/uCommandLine.h"
#include "core/uCommandLineCheck.h"
#include "core/uCommandLineShare.h"
#include "core/uCurrentImage.h"
#include "i18n/uGettextTranslator.h"
#include "platform/uCloseSignals.h"
#include "platform/uDisplayBackend.h"
#include "platform/uSingleInstance.h"
#include "settings/uKvPlatform.h"
#include "settings/uSettingsFile.h"
#include "settings/uVersion.h"

#include <QDir>
#include <QSessionManager>
#include <QTextStream>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <cstdlib>

namespace {
// How long the errors of an unattended end stay on screen.
constexpr int EndReportMs = 5000;

// --help, a refused command line, --share and --test-connection: no window, no display, no
// running instance.
int RunWithoutWindow(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral(VELBROOK_PRODUCT_NAME));
    QCoreApplication::setOrganizationName(QStringLiteral(VELBROOK_COMPANY_NAME));
    const QString settingsFolder = TSettingsFile::GetSettingsFolder(QStringLiteral(VELBROOK_PRODUCT_NAME));
    try {
        TGettextTranslator::ExtractTranslations(settingsFolder);
        TGettextTranslator::InstallTranslations(settingsFolder);
    } catch (...) {
        // Untranslated texts are still understood.
    }
    QTextStream out(stdout);
    QTextStream err(stderr);
    const TCommandLine command = TCommandLine::Parse(QCoreApplication::arguments().mid(1));
    if (!command.error.isEmpty()) {
        err << "velbrook: " << command.error << Qt::endl
            << QCoreApplication::translate("TCommandLine", "Try velbrook --help.") << Qt::endl;
        return ExitBadArguments;
    }
    if (command.action == TCommandAction::Help) {
        out << TCommandLine::HelpText();
        return ExitOk;
    }
    const QString iniFileName =
        TSettingsFile::IniFileNameFor(settingsFolder, QCoreApplication::applicationFilePath());
    if (command.action == TCommandAction::TestConnection)
        return TestConnectionFromCommandLine(iniFileName, out, err);
    return ShareFromCommandLine(command, iniFileName, out, err);
}

// Runs the command of the command line once the window is on screen (a capture taken before
// would miss it, and the overlay would open over nothing the user sees yet).
void RunWhenShown(TfrmMainPelcast& window, TCommandAction action, int waits = 0)
{
    if (window.isVisible() && window.windowHandle() && !window.windowHandle()->isExposed() && waits < 100) {
        QTimer::singleShot(50, &window,
                           [&window, action, waits] { RunWhenShown(window, action, waits + 1); });
        return;
    }
    window.RunCommandLineAction(action);
}
} // namespace

int main(int argc, char* argv[])
{
    QStringList raw;
    for (int i = 1; i < argc; ++i)
        raw << QString::fromLocal8Bit(argv[i]);
    const TCommandLine given = TCommandLine::Parse(raw);
    if (!given.error.isEmpty() || given.action == TCommandAction::Help ||
        given.action == TCommandAction::Share || given.action == TCommandAction::TestConnection)
        return RunWithoutWindow(argc, argv);

    // Wayland natively on a Wayland session, X11 otherwise: decided before the toolkit starts.
    ChooseDisplayBackend();
    TApplication app(argc, argv);
    DisplayBackend(); // fixed now; the choice leaves the environment of the programs it starts
    QCoreApplication::setApplicationName(QStringLiteral(VELBROOK_PRODUCT_NAME));
    QCoreApplication::setOrganizationName(QStringLiteral(VELBROOK_COMPANY_NAME));
    // Without the toolkit's own options (-platform, -style...), which it has taken.
    const TCommandLine command = TCommandLine::Parse(QCoreApplication::arguments().mid(1));
    const QStringList arguments = command.windowArguments;

    TMessageBoxDialogs dialogs;
    SetDialogs(&dialogs);

    // One instance per user: a later launch hands its first argument, or its command, over and
    // ends.
    TSingleInstance instance;
    // A file name goes over by its full path: the running instance does not know the folder
    // this launch started in (and one that cannot be opened is named by that path on both sides).
    QStringList handed = arguments;
    if (!handed.isEmpty() && !handed[0].isEmpty() && QDir::isRelativePath(handed[0]) &&
        !TCurrentImage::IsRemoteAddress(handed[0]) && !TfrmMainPelcast::HasMinimizedSwitch({handed[0]}))
        handed[0] = QDir::current().absoluteFilePath(handed[0]);
    switch (instance.Start(handed, 5000, TCommandLine::ActionName(command.action))) {
    case TSingleInstance::TRole::First:
        break;
    case TSingleInstance::TRole::Second: {
        SetDialogs(nullptr);
        TGettextTranslator::InstallEmbeddedTranslations();
        if (command.action != TCommandAction::None && !instance.ActionTaken()) {
            std::fprintf(
                stderr, "velbrook: %s\n",
                qPrintable(QCoreApplication::translate(
                    "TfrmMainPelcast", "The running Velbrook did not take the command: it may be an "
                                       "older version, or still starting. Restart it and try again.")));
            return ExitFailed;
        }
        // The running window has said why it could not open the image; the launch says it too.
        // What this launch can see for itself is said also when the running Velbrook, of an
        // earlier version, replied that it took the text.
        const QString first = handed.value(0);
        QString reason = TfrmMainPelcast::RefusedImageReason(first);
        if (reason.isEmpty() && instance.ArgumentRefused())
            reason =
                QCoreApplication::translate(
                    "TfrmMainPelcast", "The running Velbrook could not open \"%1\": its window says why.")
                    .arg(first);
        if (!reason.isEmpty()) {
            std::fprintf(stderr, "velbrook: %s\n", qPrintable(reason));
            return ExitUnreadableImage;
        }
        return ExitOk;
    }
    case TSingleInstance::TRole::Unanswered:
        SetDialogs(nullptr);
        TGettextTranslator::InstallEmbeddedTranslations();
        std::fprintf(stderr, "velbrook: %s\n",
                     qPrintable(QCoreApplication::translate(
                         "TfrmMainPelcast", "The running Velbrook did not answer in time: nothing was handed "
                                            "over to it. Try again, or end Velbrook and start it again.")));
        return ExitFailed;
    case TSingleInstance::TRole::Failed: {
        // Said on the terminal and in a box, for a launch from a menu that has no terminal.
        const QString text =
            TGettextTranslator::TranslateEmbedded(QStringLiteral("Velbrook cannot start: %1"))
                .arg(instance.Error());
        std::fprintf(stderr, "%s\n", qPrintable(text));
        Dialogs().Error(text);
        SetDialogs(nullptr);
        return 1;
    }
    }

    // Hidden in the tray is still running: only the main window's granted close ends the program.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    TMisc::WatchInput();
    ApplyVelbrookStyle();

    int result = 0;
    TEndReport endReport;
    {
        TfrmMainPelcast window(arguments);
        // The toolkit ends the process with exit() when the X server goes away, from inside the
        // event loop: the window still exists then, and its settings are written from there.
        static TfrmMainPelcast* runningWindow = nullptr;
        runningWindow = &window;
        std::atexit([] {
            if (runningWindow)
                runningWindow->SaveSettingsAtExit();
        });
        QObject::connect(&window, &TfrmMainPelcast::Closed, &app, &QCoreApplication::quit,
                         Qt::QueuedConnection);
        instance.CopyDataHandler = [&window](const QString& text) { return window.WMCopyData(text); };
        // Emitted from the event loop, once for the requests that came together.
        QObject::connect(&instance, &TSingleInstance::SecondInstance, &window,
                         &TfrmMainPelcast::WMSecondInstance);
        instance.ActionKnown = [](const QString& name) {
            return TCommandLine::ActionFromName(name) != TCommandAction::None;
        };
        QObject::connect(&instance, &TSingleInstance::ActionRequested, &window,
                         [&window](const QString& name) {
                             window.RunCommandLineAction(TCommandLine::ActionFromName(name));
                         });

        // The end of the session, and SIGTERM, SIGHUP and SIGINT: a close without the question.
        // Nobody may be there to answer a box (a logout waits for the program): from then on
        // errors are told on standard error, and shown once the window has gone, in a box that
        // closes by itself.
        const auto endUnattended = [&window, &endReport] {
            SetDialogs(&endReport);
            window.WMSessionEndQuery();
        };
        TCloseSignals closeSignals;
        QObject::connect(&closeSignals, &TCloseSignals::CloseRequested, &window, endUnattended);
        QObject::connect(&app, &QGuiApplication::commitDataRequest, &window,
                         [endUnattended](QSessionManager&) { endUnattended(); });

        window.show();
        // A command given to the first launch runs once the window is up; showing is the half of
        // --toggle that a start has already done.
        if (command.action != TCommandAction::None && command.action != TCommandAction::Toggle)
            QTimer::singleShot(0, &window, [&window, &command] { RunWhenShown(window, command.action); });
        result = app.exec();
        runningWindow = nullptr;
        // Released before the window is destroyed: a launch from now on is a new first instance.
        instance.Release();
        instance.CopyDataHandler = nullptr;
        instance.ActionKnown = nullptr;
    }
    // Only now: errors of the window's destruction (emptying the temporary folder) are shown.
    // After an unattended end, a second signal ends the program at once meanwhile.
    endReport.ShowBriefly(EndReportMs);
    SetDialogs(nullptr);
    return result;
}
