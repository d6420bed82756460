/*
 * Checks that Return on each of the program's question boxes gives that box's default answer.
 * Confirm and ConfirmTrust block in their own event loop until the box closes, so a timer polls
 * every 20 ms for the active modal QMessageBox and presses Return on it. Rows: the trust question
 * defaults to No, the other to Yes.
 */
#include "app/uMessageDialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

// The program's message boxes, as the user answers them with the keyboard.
class TestMessageDialogs : public QObject
{
    Q_OBJECT
private slots:
    void ReturnAnswersTheDefault_data()
    {
        QTest::addColumn<bool>("trust");
        QTest::addColumn<bool>("answer");
        // Return never trusts a server that could not be verified.
        QTest::newRow("trust question") << true << false;
        QTest::newRow("other question") << false << true;
    }
    void ReturnAnswersTheDefault()
    {
        QFETCH(bool, trust);
        QFETCH(bool, answer);
        TMessageBoxDialogs boxes;
        bool pressed = false;
        QTimer press;
        // Runs inside the box's own event loop, the only place where the box can be reached while
        // the call is blocked.
        connect(&press, &QTimer::timeout, this, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                // Stopped before the key press, so a later box is not answered by the same timer.
                press.stop();
                pressed = true;
                QTest::keyClick(box, Qt::Key_Return);
            }
        });
        press.start(20);
        const QString question = QStringLiteral("Do you trust this host key?");
        QCOMPARE(trust ? boxes.ConfirmTrust(question) : boxes.Confirm(question), answer);
        // Shows the result came from the Return press, not from the box closing some other way.
        QVERIFY(pressed);
    }
};

QTEST_MAIN(TestMessageDialogs)
#include "tst_uMessageDialogs.moc"
