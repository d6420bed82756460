// The capture commands over a desktop that cannot tell the foreground window (Wayland): the
// window comes from the desktop's own picker, which answers while the event loop runs on.
#include "capture/uCaptureCommands.h"

#include <QTest>

namespace {
class TPickingDesktop final : public IDesktopSnapshot
{
public:
    QRect VirtualDesktop() const override { return QRect(0, 0, 640, 480); }
    void Grab(const QRect&, QImage&) override { throw std::runtime_error("no snapshot here"); }
    std::optional<TPointerImage> Pointer() override { return std::nullopt; }
    std::optional<QRect> ForegroundWindowRect() override { return std::nullopt; }
    QImage PickedWindow() override
    {
        ++picks;
        if (cancel)
            throw TSnapshotCancelled();
        // A second window capture handed over while the picker is open.
        if (picks == 1)
            meanwhile = CaptureCommands::CaptureForegroundWindow(this);
        return picked;
    }

    QImage picked = QImage(32, 24, QImage::Format_RGB32);
    QImage meanwhile;
    int picks = 0;
    bool cancel = false;
};
} // namespace

class TestCaptureCommandsPick : public QObject
{
    Q_OBJECT
private slots:
    void OnePickAtATime()
    {
        TPickingDesktop desktop;
        desktop.picked.fill(Qt::red);
        QCOMPARE(CaptureCommands::CaptureForegroundWindow(&desktop), desktop.picked);
        QCOMPARE(desktop.picks, 1);
        QVERIFY(desktop.meanwhile.isNull());

        // A cancelled pick leaves the next one free.
        desktop.cancel = true;
        QVERIFY_THROWS_EXCEPTION(TSnapshotCancelled, CaptureCommands::CaptureForegroundWindow(&desktop));
        desktop.cancel = false;
        QCOMPARE(CaptureCommands::CaptureForegroundWindow(&desktop), desktop.picked);
        QCOMPARE(desktop.picks, 3);
    }
};

QTEST_MAIN(TestCaptureCommandsPick)
#include "tst_uCaptureCommands.moc"
