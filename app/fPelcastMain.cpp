#include "app/fPelcastMain.h"

TfrmMainPelcast::TfrmMainPelcast(QWidget* parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Velbrook"));
}
