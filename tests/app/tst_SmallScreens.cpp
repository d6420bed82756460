#include "app/fPelcastMain.h"
#include "app/uApplication.h"
#include "editor/fImageEditor.h"
#include "parameters/fParameters.h"
#include "settings/uIniFile.h"
#include "tests/support/uRecordingDialogs.h"
#include "ui_fPelcastMain.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

namespace {
QString Where(const QRect& r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// What keeps `window` from being used: its frame (title bar included) outside the work area, or
// a control out of the window's sight, squeezed below its smallest size, or, inside a scroll
// box, one that cannot be scrolled fully into sight.
QStringList OutOfReach(QWidget* window)
{
    QStringList faults;
    const QRect area = window->screen()->availableGeometry();
    if (!area.contains(window->frameGeometry()))
        faults << QStringLiteral("frame %1 outside the work area %2")
                      .arg(Where(window->frameGeometry()), Where(area));
    for (QWidget* w : window->findChildren<QWidget*>()) {
        const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
                             qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QComboBox*>(w) ||
                             qobject_cast<QPlainTextEdit*>(w);
        if (!control || !w->isVisibleTo(window) || qobject_cast<QAbstractSpinBox*>(w->parentWidget()))
            continue;
        QScrollArea* scroll = nullptr;
        for (QWidget* p = w->parentWidget(); p && p != window; p = p->parentWidget())
            if (auto* s = qobject_cast<QScrollArea*>(p); s && s->widget() && s->widget()->isAncestorOf(w))
                scroll = s;
        const QWidget* frame = scroll ? scroll->viewport() : window;
        if (scroll) {
            // The whole control (a field's own rule shows only its text cursor).
            const QPoint centre = w->mapTo(scroll->widget(), w->rect().center());
            scroll->ensureVisible(centre.x(), centre.y(), w->width() / 2 + 1, w->height() / 2 + 1);
        }
        const QRect at(w->mapTo(frame, QPoint(0, 0)), w->size());
        const QString name =
            w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
        if (!frame->rect().contains(at))
            faults << QStringLiteral("%1 at %2 is out of sight of %3")
                              .arg(name, Where(at), Where(frame->rect())) +
                          (scroll ? QStringLiteral(" (scroll %1 of %2, content %3)")
                                        .arg(scroll->verticalScrollBar()->value())
                                        .arg(scroll->verticalScrollBar()->maximum())
                                        .arg(Where(scroll->widget()->geometry()))
                                  : QString());
        if (w->height() < qMin(w->minimumSizeHint().height(), 16))
            faults << QStringLiteral("%1 is squeezed to %2 pixels").arg(name).arg(w->height());
    }
    return faults;
}

// Once the window manager has framed the window and the window has had its activation.
bool Settled(QWidget* window)
{
    if (!QTest::qWaitForWindowActive(window))
        return false;
    QTest::qWait(400);
    return true;
}

QImage Picture(int w, int h)
{
    QImage picture(w, h, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    return picture;
}
} // namespace

// Every window on the X display with its window manager, on the screen it is given: at Qt's
// scale factor 2 on 2560x1440 and on 1920x1080 pixels (1280x720 and 960x540 logical), each
// window lies within the work area, title bar included, and every control can be reached.
class TestSmallScreens : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void MainWindowPlacedOffScreenComesBack();
    void EditorFits();
    void ParametersFitWithTheConnectionLog();

private:
    QTemporaryDir home;
    TRecordingDialogs* dialogs = nullptr;
    TfrmMainPelcast* main = nullptr;
};

void TestSmallScreens::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X display");
    InitVelbrookResources();
    QVERIFY(ApplyVelbrookStyle());
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    qputenv("VELBROOK_PLATFORM", "null");
    qInfo() << "work area" << QGuiApplication::primaryScreen()->availableGeometry() << "scale"
            << QGuiApplication::primaryScreen()->devicePixelRatio();
}

void TestSmallScreens::init()
{
    dialogs = new TRecordingDialogs;
    main = new TfrmMainPelcast;
}

void TestSmallScreens::cleanup()
{
    delete main;
    main = nullptr;
    delete dialogs;
    dialogs = nullptr;
}

// A placement stored on a larger screen, far right and below this one, larger than it.
void TestSmallScreens::MainWindowPlacedOffScreenComesBack()
{
    const QString iniName = main->GetIniFileName();
    delete main;
    main = nullptr;
    {
        TIniFile ini(iniName);
        ini.WriteInteger(QStringLiteral("Position"), QStringLiteral("X"), 3000);
        ini.WriteInteger(QStringLiteral("Position"), QStringLiteral("Y"), 2000);
        ini.WriteInteger(QStringLiteral("Position"), QStringLiteral("Width"), 2200);
        ini.WriteInteger(QStringLiteral("Position"), QStringLiteral("Height"), 1500);
        ini.WriteInteger(QStringLiteral("Position"), QStringLiteral("Splitter"), 360);
        ini.UpdateFile();
    }
    main = new TfrmMainPelcast;
    main->SetPreviewBitmap(Picture(1920, 1080));
    main->show();
    QVERIFY(Settled(main));
    QTRY_VERIFY2(OutOfReach(main).isEmpty(), qPrintable(OutOfReach(main).join(u'\n')));
    QFile::remove(iniName);
}

void TestSmallScreens::EditorFits()
{
    main->show();
    QVERIFY(Settled(main));
    TfrmImageEditor editor(main);
    editor.SetImage(TGraphic(Picture(1920, 1080)));
    editor.show();
    QVERIFY(Settled(&editor));
    QTRY_VERIFY2(OutOfReach(&editor).isEmpty(), qPrintable(OutOfReach(&editor).join(u'\n')));
    // The picture keeps room to work on.
    const QWidget* picture = editor.findChild<QWidget*>(QStringLiteral("scrlbxImage"));
    QVERIFY2(picture->width() >= 200 && picture->height() >= 150, qPrintable(Where(picture->geometry())));
}

void TestSmallScreens::ParametersFitWithTheConnectionLog()
{
    main->show();
    QVERIFY(Settled(main));
    TfrmParameters dialog(main);
    dialog.Fill(*main);
    dialog.show();
    QVERIFY(Settled(&dialog));
    QTRY_VERIFY2(OutOfReach(&dialog).isEmpty(), qPrintable(OutOfReach(&dialog).join(u'\n')));
    // A failed connection test (nobody listens on port 1) shows its log; all of it is in sight.
    dialog.findChild<QLineEdit*>(QStringLiteral("edtbtnFTPServer"))->setText(QStringLiteral("127.0.0.1"));
    dialog.findChild<QAbstractSpinBox*>(QStringLiteral("spedFTPPort"))->setProperty("value", 1);
    dialog.btnTestConnectionClick();
    auto* log = dialog.findChild<QPlainTextEdit*>(QStringLiteral("memTest"));
    QVERIFY(log->isVisible());
    QVERIFY(!log->toPlainText().isEmpty());
    QTRY_VERIFY2(OutOfReach(&dialog).isEmpty(), qPrintable(OutOfReach(&dialog).join(u'\n')));
}

QTEST_MAIN(TestSmallScreens)
#include "tst_SmallScreens.moc"
