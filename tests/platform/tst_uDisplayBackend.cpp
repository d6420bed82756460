/*
 * Checks, row by row, which Qt platform list DisplayPlatformFor picks from four inputs: a platform
 * the user already set, a Wayland display, a session type and an XWayland request. In the rows, a
 * Wayland session or display leads to "wayland;xcb", a request of "1" turns that back to plain
 * "xcb", and with no Wayland sign at all the answer is "xcb".
 */
#include "platform/uDisplayBackend.h"

#include <QtTest>

class TestDisplayBackend : public QObject
{
    Q_OBJECT
private slots:
    void DisplayPlatformFor_data();
    void DisplayPlatformFor();
};

void TestDisplayBackend::DisplayPlatformFor_data()
{
    // The columns follow the argument order of DisplayPlatformFor; the last one holds the list it
    // must return.
    QTest::addColumn<QByteArray>("qtPlatform");
    QTest::addColumn<QByteArray>("waylandDisplay");
    QTest::addColumn<QByteArray>("sessionType");
    QTest::addColumn<QByteArray>("xwayland");
    QTest::addColumn<QByteArray>("chosen");
    QTest::newRow("X11 session") << QByteArray() << QByteArray() << QByteArray("x11") << QByteArray()
                                 << QByteArray("xcb");
    QTest::newRow("nothing said") << QByteArray() << QByteArray() << QByteArray() << QByteArray()
                                  << QByteArray("xcb");
    // GNOME's Wayland session included, which the toolkit on its own would run through XWayland.
    QTest::newRow("Wayland display") << QByteArray() << QByteArray("wayland-0") << QByteArray("wayland")
                                     << QByteArray() << QByteArray("wayland;xcb");
    QTest::newRow("session type only")
        << QByteArray() << QByteArray() << QByteArray("wayland") << QByteArray() << QByteArray("wayland;xcb");
    QTest::newRow("XWayland on request") << QByteArray() << QByteArray("wayland-0") << QByteArray("wayland")
                                         << QByteArray("1") << QByteArray("xcb");
    QTest::newRow("XWayland request off") << QByteArray() << QByteArray("wayland-0") << QByteArray()
                                          << QByteArray("0") << QByteArray("wayland;xcb");
    // A platform the user has set outweighs every other input, and the empty result leaves that
    // choice untouched.
    QTest::newRow("the user's platform stands") << QByteArray("offscreen") << QByteArray("wayland-0")
                                                << QByteArray("wayland") << QByteArray() << QByteArray();
}

void TestDisplayBackend::DisplayPlatformFor()
{
    QFETCH(QByteArray, qtPlatform);
    QFETCH(QByteArray, waylandDisplay);
    QFETCH(QByteArray, sessionType);
    QFETCH(QByteArray, xwayland);
    QFETCH(QByteArray, chosen);
    // The global scope qualifier selects the free function under test and not this slot, which has
    // the same name.
    QCOMPARE(::DisplayPlatformFor(qtPlatform, waylandDisplay, sessionType, xwayland), chosen);
}

QTEST_GUILESS_MAIN(TestDisplayBackend)
#include "tst_uDisplayBackend.moc"
