#pragma once

#include <QIcon>
#include <QList>

// The shared icon list of the menus and buttons, by index (0 cross ... 18 screenshot).
QList<QIcon> MakeIconList();

// The program's icon for the tray: pictures of its SVG drawn at build time, so that showing the
// tray icon does not wait for the SVG renderer to load.
QIcon TrayIconPictures();
