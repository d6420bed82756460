#include <QDirIterator>
#include <QRegularExpression>
#include <QtTest>

// Each folder may include the project's headers only from the folders below it: the core knows no
// window or widget, the shared widgets know no window, and no window reaches into another window's
// folder (only the main window, which owns them all, opens the others).
class TestLayers : public QObject {
    Q_OBJECT
private slots:
    void FolderIncludesOnlyWhatLiesBelow_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QStringList>("forbidden");
        const QStringList windows{"app", "capture", "editor", "parameters"};
        for (const char *core : {"core", "imaging", "net", "i18n"})
            QTest::newRow(core) << core << (windows + QStringList{"widgets"});
        QTest::newRow("widgets") << "widgets" << windows;
        QTest::newRow("editor") << "editor" << QStringList{"app", "capture", "parameters"};
        QTest::newRow("capture") << "capture" << QStringList{"app", "editor", "parameters"};
        QTest::newRow("parameters") << "parameters" << QStringList{"app", "capture", "editor"};
        QTest::newRow("settings") << "settings" << (windows + QStringList{"widgets"});
    }
    void FolderIncludesOnlyWhatLiesBelow()
    {
        QFETCH(QString, folder);
        QFETCH(QStringList, forbidden);
        const QRegularExpression include(QStringLiteral("^\\s*#\\s*include\\s+\"(%1)/([^\"]+)\"")
                                             .arg(forbidden.join('|')),
                                         QRegularExpression::MultilineOption);
        QStringList found;
        QDirIterator it(QStringLiteral(VELBROOK_SOURCE_DIR "/") + folder, {"*.cpp", "*.h"}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            auto matches = include.globalMatch(QString::fromUtf8(file.readAll()));
            while (matches.hasNext()) {
                const auto match = matches.next();
                found << QFileInfo(path).fileName() + QStringLiteral(" includes ") + match.captured(1) + '/'
                             + match.captured(2);
            }
        }
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QStringLiteral("; "))));
    }
};

QTEST_GUILESS_MAIN(TestLayers)
#include "tst_Layers.moc"
