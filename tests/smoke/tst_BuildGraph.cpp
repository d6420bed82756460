#include <QDir>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

namespace {
// Runs the build tool of the build folder; its output, or a null array when it failed.
QByteArray Ninja(const QStringList& arguments)
{
    QProcess ninja;
    ninja.setWorkingDirectory(QStringLiteral(VELBROOK_BINARY_DIR));
    ninja.start(QStringLiteral(VELBROOK_MAKE_PROGRAM), arguments);
    if (!ninja.waitForFinished(60000) || ninja.exitStatus() != QProcess::NormalExit || ninja.exitCode() != 0)
        return QByteArray();
    return ninja.readAllStandardOutput();
}
} // namespace

// The build knows which rule writes each window's layout header from its .ui file, for every
// object that includes that header (the windows' and the tests'): a changed layout rebuilds all
// of them in the same pass. A header written on the side (as a code generator's by-product)
// would be read as a plain source, found unchanged when the pass starts, and the objects
// would only be rebuilt by a second pass.
class TestBuildGraph : public QObject
{
    Q_OBJECT
private slots:
    void LayoutHeadersHaveTheirRule()
    {
        if (QStringLiteral(VELBROOK_GENERATOR) != QLatin1String("Ninja"))
            QSKIP("the build graph is read with ninja's tools");
        const QByteArray deps = Ninja({QStringLiteral("-t"), QStringLiteral("deps")});
        QVERIFY(!deps.isEmpty());

        // Every layout header, by the objects that include it.
        static const QRegularExpression header(QStringLiteral("(^|/)ui_(\\w+)\\.h$"));
        QMap<QString, QSet<QString>> includers;
        QString object;
        for (const QByteArray& raw : deps.split('\n')) {
            const QString line = QString::fromUtf8(raw);
            if (!line.startsWith(u' ') && line.contains(QLatin1String(": #deps")))
                object = line.section(QLatin1String(": #deps"), 0, 0);
            else if (const QString dep = line.trimmed(); header.match(dep).hasMatch())
                includers[dep].insert(object);
        }

        const QStringList layouts =
            QDir(QStringLiteral(VELBROOK_SOURCE_DIR "/resources/ui")).entryList({QStringLiteral("*.ui")});
        QVERIFY(!layouts.isEmpty());
        for (const QString& layout : layouts) {
            const QString name = QStringLiteral("ui_") + layout.chopped(3) + QStringLiteral(".h");
            bool included = false;
            for (auto it = includers.cbegin(); it != includers.cend(); ++it) {
                if (QFileInfo(it.key()).fileName() != name)
                    continue;
                included = true;
                const QString query =
                    QString::fromUtf8(Ninja({QStringLiteral("-t"), QStringLiteral("query"), it.key()}));
                const QString rule =
                    query.section(QLatin1String("input:"), 1).section(QLatin1String("outputs:"), 0, 0);
                QVERIFY2(
                    rule.contains(QStringLiteral("/resources/ui/") + layout),
                    qPrintable(QStringLiteral("%1 (included by %2) is made by no rule that reads %3")
                                   .arg(it.key(), it.value().values().join(QLatin1String(", ")), layout)));
            }
            QVERIFY2(included, qPrintable(name + QStringLiteral(" is included by no object that was built")));
        }
    }
};

QTEST_GUILESS_MAIN(TestBuildGraph)
#include "tst_BuildGraph.moc"
