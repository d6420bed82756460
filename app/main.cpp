#include "app/fPelcastMain.h"
#include "app/uApplication.h"
#include "app/uMessageDialogs.h"
#include "settings/uKvPlatform.h"
#include "settings/uVersion.h"

#include <QFile>

int main(int argc, char* argv[])
{
    TApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral(VELBROOK_PRODUCT_NAME));
    QCoreApplication::setOrganizationName(QStringLiteral(VELBROOK_COMPANY_NAME));
    // Hidden in the tray is still running: only the main window's granted close ends the program.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    TMisc::WatchInput();

    TMessageBoxDialogs dialogs;
    SetDialogs(&dialogs);

    QFile style(QStringLiteral(":/style/lavender.qss"));
    if (style.open(QIODevice::ReadOnly))
        app.setStyleSheet(QString::fromUtf8(style.readAll()));

    const QStringList arguments = QCoreApplication::arguments().mid(1);
    TfrmMainPelcast window(arguments);
    QObject::connect(&window, &TfrmMainPelcast::Closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    window.show();
    const int result = app.exec();
    SetDialogs(nullptr);
    return result;
}
