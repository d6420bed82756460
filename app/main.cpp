#include "app/fPelcastMain.h"
#include "app/uApplication.h"
#include "app/uMessageDialogs.h"
#include "i18n/uGettextTranslator.h"
#include "platform/uCloseSignals.h"
#include "platform/uSingleInstance.h"
#include "settings/uKvPlatform.h"
#include "settings/uVersion.h"

#include <QFile>
#include <QSessionManager>

#include <cstdio>

int main(int argc, char* argv[])
{
    TApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral(VELBROOK_PRODUCT_NAME));
    QCoreApplication::setOrganizationName(QStringLiteral(VELBROOK_COMPANY_NAME));
    const QStringList arguments = QCoreApplication::arguments().mid(1);

    TMessageBoxDialogs dialogs;
    SetDialogs(&dialogs);

    // One instance per user: a later launch hands its first argument over and ends.
    TSingleInstance instance;
    switch (instance.Start(arguments)) {
    case TSingleInstance::TRole::First:
        break;
    case TSingleInstance::TRole::Second:
        SetDialogs(nullptr);
        return 0;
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
    QFile style(QStringLiteral(":/style/lavender.qss"));
    if (style.open(QIODevice::ReadOnly))
        app.setStyleSheet(QString::fromUtf8(style.readAll()));

    int result = 0;
    {
        TfrmMainPelcast window(arguments);
        QObject::connect(&window, &TfrmMainPelcast::Closed, &app, &QCoreApplication::quit,
                         Qt::QueuedConnection);
        instance.CopyDataHandler = [&window](const QString& text) { return window.WMCopyData(text); };
        // Emitted from the event loop, once for the requests that came together.
        QObject::connect(&instance, &TSingleInstance::SecondInstance, &window,
                         &TfrmMainPelcast::WMSecondInstance);

        // The end of the session, and SIGTERM, SIGHUP and SIGINT: a close without the question.
        TCloseSignals closeSignals;
        QObject::connect(&closeSignals, &TCloseSignals::CloseRequested, &window,
                         &TfrmMainPelcast::WMSessionEndQuery);
        QObject::connect(&app, &QGuiApplication::commitDataRequest, &window,
                         [&window](QSessionManager&) { window.WMSessionEndQuery(); });

        window.show();
        result = app.exec();
        // Released before the window is destroyed: a launch from now on is a new first instance.
        instance.Release();
        instance.CopyDataHandler = nullptr;
    }
    // Only now: errors of the window's destruction (emptying the temporary folder) are shown.
    SetDialogs(nullptr);
    return result;
}
