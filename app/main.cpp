#include "app/fPelcastMain.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    TfrmMainPelcast frmMainPelcast;
    frmMainPelcast.show();
    return app.exec();
}
