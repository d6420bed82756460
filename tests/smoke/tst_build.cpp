/*
 * Checks that the build passes the product name and version to the code: the name exactly, the
 * version as any dotted text.
 */
#include "settings/uVersion.h"

#include <QtTest>

class TestBuild : public QObject
{
    Q_OBJECT
private slots:
    void versionFromProject()
    {
        QCOMPARE(QStringLiteral(VELBROOK_PRODUCT_NAME), QStringLiteral("Velbrook"));
        QVERIFY(QStringLiteral(VELBROOK_PRODUCT_VERSION).contains(QLatin1Char('.')));
    }
};

QTEST_GUILESS_MAIN(TestBuild)
#include "tst_build.moc"
