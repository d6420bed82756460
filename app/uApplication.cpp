#include "app/uApplication.h"

#include "core/uDialogs.h"

#include <QColorDialog>
#include <QDialog>
#include <QFile>
#include <QFileDialog>

#include <stdexcept>

// Outside any namespace, as the resource initialiser requires.
void InitVelbrookResources()
{
    Q_INIT_RESOURCE(velbrook);
}

bool ApplyVelbrookStyle()
{
    QFile style(QStringLiteral(":/style/lavender.qss"));
    if (!style.open(QIODevice::ReadOnly))
        return false;
    qApp->setStyleSheet(QString::fromUtf8(style.readAll()));
    return true;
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

bool CloseModalWindows()
{
    bool closed = false;
    // A window that refuses to go (a dialog that ignores the request) is hidden: each pass
    // takes one window off the modal stack, so this ends.
    while (QWidget* modal = QApplication::activeModalWidget()) {
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
        if (QApplication::activeModalWidget() == modal)
            modal->hide();
        closed = true;
    }
    return closed;
}

bool IsToolkitDialog(const QWidget* window)
{
    return qobject_cast<const QFileDialog*>(window) || qobject_cast<const QColorDialog*>(window);
}
