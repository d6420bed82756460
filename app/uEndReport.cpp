/*
 * Keeps the messages of the ending program: each one is translated, kept and written to standard
 * error at once, and a question gets the refusing answer without being shown; ShowBriefly later
 * puts every kept message into one critical box that a timer closes.
 */
#include "app/uEndReport.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>

namespace {
QString Translated(const char* text)
{
    return QCoreApplication::translate("TfrmMainPelcast", text);
}
} // namespace

void TEndReport::Keep(const QString& text)
{
    // Texts come as the program's English resource strings, or as an error's own words.
    QString shown = QCoreApplication::translate("TfrmMainPelcast", text.toUtf8().constData());
    // Resource strings carry Windows line breaks; plain newlines print cleanly on standard error
    // and in the box.
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    messages << shown;
    std::fprintf(stderr, "velbrook: %s\n", qPrintable(shown));
    std::fflush(stderr);
}

bool TEndReport::Confirm(const QString& text)
{
    Q_UNUSED(text);
    return false;
}

int TEndReport::Ask(const QString& text, const QStringList& buttons)
{
    Q_UNUSED(text);
    Q_UNUSED(buttons);
    return -1;
}

void TEndReport::ShowBriefly(int ms) const
{
    if (messages.isEmpty())
        return;
    QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(),
                    messages.join(QLatin1String("\n\n")), QMessageBox::Ok);
    box.setInformativeText(Translated("This message closes by itself in a few seconds."));
    // The box is the timer's context, so the timer is dropped with the box if the button closes it
    // first.
    QTimer::singleShot(ms, &box, &QMessageBox::accept);
    box.exec();
}
