#pragma once

#include <QIcon>
#include <QList>

// The shared icon list of the menus and buttons, by index (0 cross ... 18 screenshot).
QList<QIcon> MakeIconList();
