#include "app/uApplication.h"

#include "app/uDialogs.h"

#include <stdexcept>

// Outside any namespace, as the resource initialiser requires.
void InitVelbrookResources()
{
    Q_INIT_RESOURCE(velbrook);
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    InitVelbrookResources();
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ReportError(std::current_exception());
    }
    return false;
}

void ReportError(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        Dialogs().Error(QString::fromUtf8(e.what()));
    } catch (...) {
        Dialogs().Error(QStringLiteral("Unknown error"));
    }
}
