// The screen of a Wayland desktop, as the desktop portal's Screenshot hands it over: a picture
// of every output, laid out as the compositor lays them out, at the largest output scale.
#include "platform/uDesktopSnapshot.h"
#include "platform/wayland/uDesktopPortal.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace {

// The portal's picture holds the outputs as the compositor lays them out, at the largest scale
// of any output.
QRect ToPicture(const QRect& logical)
{
    qreal scale = 1;
    for (const QScreen* s : QGuiApplication::screens())
        scale = std::max(scale, s->devicePixelRatio());
    return ToDevicePixels(logical, scale);
}

class TPortalDesktopSnapshot final : public IDesktopSnapshot
{
public:
    // The outputs' layout in device pixels of the largest scale, the picture's own.
    QRect VirtualDesktop() const override
    {
        QRect logical;
        for (const QScreen* s : QGuiApplication::screens())
            logical |= s->geometry();
        return ToPicture(logical);
    }

    // Every output at the picture's one scale: an output of a smaller scale is there enlarged
    // (smoothed by the compositor), not at its own pixels.
    QRect ScreenArea(const QScreen* screen) const override { return ToPicture(screen->geometry()); }

    void Grab(const QRect& area, QImage& picture) override
    {
        QImage shot = DesktopPortal::Screenshot(false);
        const QRect desktop = VirtualDesktop();
        // Another desktop may hand over a picture at another scale: it is stretched to the layout,
        // so positions still match, though its pixels are then not the screen's own.
        if (shot.size() != desktop.size())
            shot = shot.scaled(desktop.size());
        if (area != desktop)
            shot = shot.copy(area.translated(-desktop.topLeft()));
        shot.convertTo(QImage::Format_RGB32);
        shot.setDevicePixelRatio(1);
        picture = std::move(shot);
    }

    // The portal gives no pointer picture, and where the pointer is only over the program's
    // own windows.
    std::optional<TPointerImage> Pointer() override { return std::nullopt; }

    // A Wayland program knows neither which window of another program is in front nor where.
    std::optional<QRect> ForegroundWindowRect() override { return std::nullopt; }

    QImage PickedWindow() override
    {
        // The interactive mode, the desktop's own dialog, came with the second version.
        if (DesktopPortal::Version(QStringLiteral("org.freedesktop.portal.Screenshot")) < 2)
            throw TSnapshotUnavailable(QCoreApplication::translate(
                "DesktopPortal", "This desktop offers no way to pick a window to capture. Use the region "
                                 "capture (velbrook --capture-region) and select the window."));
        QImage shot = DesktopPortal::Screenshot(true);
        shot.convertTo(QImage::Format_RGB32);
        return shot;
    }
};

} // namespace

std::unique_ptr<IDesktopSnapshot> CreatePortalDesktopSnapshot()
{
    return std::make_unique<TPortalDesktopSnapshot>();
}
