#pragma once

#include <QMainWindow>

// The main window: owns the current image, the settings, the tray icon and the hotkeys.
class TfrmMainPelcast : public QMainWindow
{
    Q_OBJECT
public:
    explicit TfrmMainPelcast(QWidget* parent = nullptr);
};
