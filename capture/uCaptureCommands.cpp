#include "capture/uCaptureCommands.h"

#include "capture/fScreenshot.h"
#include "capture/uTimingLog.h"

#include <QCoreApplication>

#include <stdexcept>

namespace CaptureCommands {

namespace {
bool bOverlayOpen = false;
}

bool OverlayOpen()
{
    return bOverlayOpen;
}

std::optional<QImage> CaptureRegion(QWidget* owner, bool& bShowGuides, bool& bCaptureMouse)
{
    if (bOverlayOpen)
        return std::nullopt;
    TimingMark("capture-region");
    bOverlayOpen = true;
    // Released once the event being handled has been processed, also when a step fails.
    auto release = [](TfrmScreenshot* f) {
        bOverlayOpen = false;
        f->deleteLater();
    };
    std::unique_ptr<TfrmScreenshot, decltype(release)> frm(new TfrmScreenshot(owner), release);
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
    if (bOverlayOpen)
        return QImage();
    QCoreApplication::processEvents();
    std::unique_ptr<IDesktopSnapshot> own;
    if (!snapshot) {
        own = CreateDesktopSnapshot();
        snapshot = own.get();
    }
    const std::optional<QRect> window = snapshot->ForegroundWindowRect();
    if (!window || window->isEmpty())
        throw std::runtime_error("There is no window in the foreground");
    const QRect area = window->intersected(snapshot->VirtualDesktop());
    if (area.isEmpty())
        throw std::runtime_error("The window in the foreground lies outside the desktop");
    QImage bmp;
    snapshot->Grab(area, bmp);
    return bmp;
}

} // namespace CaptureCommands
