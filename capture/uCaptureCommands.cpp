#include "capture/uCaptureCommands.h"

#include "capture/fScreenshot.h"
#include "capture/uTimingLog.h"

#include <QCoreApplication>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>

#include <stdexcept>

namespace CaptureCommands {

namespace {
bool bOverlayOpen = false;
// The desktop's own picker answers while the event loop runs on: a command handed over
// meanwhile would queue a second pick, or a snapshot, behind it in the desktop.
bool bPickOpen = false;

// The overlay window is kept, hidden, for a while after a capture, with its pictures, its
// window buffer and the memory it shares with the X server: the next capture reuses them all.
// Fresh memory of a whole-desktop size costs several times the snapshot itself (a fault for
// every page, in the program and in the server), so only the first capture pays for it.
constexpr int KeepOverlayMs = 120000;
QPointer<TfrmScreenshot> idleOverlay;
int parkings = 0;

TfrmScreenshot* TakeOverlay(QWidget* owner)
{
    TfrmScreenshot* frm = idleOverlay.data();
    idleOverlay = nullptr;
    if (frm && frm->parentWidget() == owner) {
        frm->Reset();
        return frm;
    }
    if (frm)
        frm->deleteLater();
    return new TfrmScreenshot(owner);
}

void ParkOverlay(TfrmScreenshot* frm)
{
    bOverlayOpen = false;
    frm->hide();
    idleOverlay = frm;
    const int parking = ++parkings;
    QTimer::singleShot(KeepOverlayMs, frm, [frm, parking] {
        if (idleOverlay == frm && parkings == parking) {
            idleOverlay = nullptr;
            frm->deleteLater();
        }
    });
}
} // namespace

bool OverlayOpen()
{
    return bOverlayOpen;
}

std::optional<QImage> CaptureRegion(QWidget* owner, bool& bShowGuides, bool& bCaptureMouse)
{
    if (bOverlayOpen || bPickOpen)
        return std::nullopt;
    TimingMark("capture-region");
    bOverlayOpen = true;
    // Put aside for the next capture when this one ends, also when a step fails.
    std::unique_ptr<TfrmScreenshot, decltype(&ParkOverlay)> frm(TakeOverlay(owner), &ParkOverlay);
    frm->PlaceOverVirtualDesktop();
    frm->SetShowGuides(bShowGuides);
    frm->SetCaptureMouse(bCaptureMouse);
    frm->CaptureDesktop();
    const int result = frm->exec();
    std::optional<QImage> zone;
    if (result == QDialog::Accepted) {
        QImage bmp;
        frm->GetZone(bmp);
        if (!bmp.isNull())
            zone = std::move(bmp);
    }
    bShowGuides = frm->ShowGuides();
    bCaptureMouse = frm->CaptureMouse();
    return zone;
}

QImage CaptureForegroundWindow(IDesktopSnapshot* snapshot)
{
    if (bOverlayOpen || bPickOpen)
        return QImage();
    QCoreApplication::processEvents();
    std::unique_ptr<IDesktopSnapshot> own;
    if (!snapshot) {
        own = CreateDesktopSnapshot();
        snapshot = own.get();
    }
    const std::optional<QRect> window = snapshot->ForegroundWindowRect();
    if (!window) {
        bPickOpen = true;
        const auto picked = qScopeGuard([] { bPickOpen = false; });
        return snapshot->PickedWindow();
    }
    if (window->isEmpty())
        throw std::runtime_error("There is no window in the foreground");
    const QRect area = window->intersected(snapshot->VirtualDesktop());
    if (area.isEmpty())
        throw std::runtime_error("The window in the foreground lies outside the desktop");
    QImage bmp;
    snapshot->Grab(area, bmp);
    return bmp;
}

} // namespace CaptureCommands
