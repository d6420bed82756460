/*
 * Builds the program's icons from its compiled-in resources: the menu and button icons in a fixed
 * order, so an icon's index is its place in the list, and the tray icon from the files of the tray
 * folder.
 */
#include "app/uIconList.h"

#include <QDir>

QList<QIcon> MakeIconList()
{
    static const char* const files[] = {
        "00-cross",        "01-cross-disabled", "02-cross-hot",   "03-cross-pressed", "04-eye",
        "05-eye-disabled", "06-eye-hot",        "07-eye-pressed", "08-parameters",    "09-undo",
        "10-cut",          "11-copy",           "12-paste",       "13-delete",        "14-selectall",
        "15-edit",         "16-folder",         "17-customedit",  "18-screenshot",
    };
    QList<QIcon> icons;
    for (const char* name : files)
        icons << QIcon(QStringLiteral(":/icons/%1.svg").arg(QLatin1String(name)));
    return icons;
}

QIcon TrayIconPictures()
{
    QIcon icon;
    // Each picture is added to one icon, which chooses among them by the size asked for.
    for (const QString& name : QDir(QStringLiteral(":/tray")).entryList(QDir::Files))
        icon.addFile(QStringLiteral(":/tray/") + name);
    return icon;
}
