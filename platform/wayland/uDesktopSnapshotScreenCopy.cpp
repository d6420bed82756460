// The screen of a wlroots desktop (sway and its kin), copied by the compositor itself straight
// into memory shared with the program; the foreground window from sway's own socket. What the
// compositor does not offer is asked of the desktop portal, as on every Wayland desktop.
#include "capture/uTimingLog.h"
#include "platform/uDesktopSnapshot.h"
#include "platform/wayland/uSwayIpc.h"
#include "platform/wayland/uWaylandScreenCopy.h"

#include <QGuiApplication>
#include <QScreen>

namespace {

class TScreenCopyDesktopSnapshot final : public IDesktopSnapshot
{
public:
    explicit TScreenCopyDesktopSnapshot(std::unique_ptr<TWaylandScreenCopy> screenCopy)
        : copy(std::move(screenCopy)), portal(CreatePortalDesktopSnapshot())
    {
    }

    // The same layout as the portal's picture: every output at the largest output scale, so
    // that the overlay and the window capture see one picture whichever route took it.
    QRect VirtualDesktop() const override { return portal->VirtualDesktop(); }
    QRect ScreenArea(const QScreen* screen) const override { return portal->ScreenArea(screen); }

    void Grab(const QRect& area, QImage& picture) override
    {
        QList<QScreen*> screens;
        bool covered = false;
        QRect union_;
        for (QScreen* s : QGuiApplication::screens())
            if (ScreenArea(s).intersects(area)) {
                screens.append(s);
                union_ |= ScreenArea(s).intersected(area);
            }
        covered = union_ == area;
        if (picture.size() != area.size() || picture.format() != QImage::Format_RGB32 || picture.isNull())
            picture = NewLargePicture(area.size());
        if (!covered)
            picture.fill(Qt::black);
        copy->Copy(screens, [&](int i, const QImage& shared) {
            Place(shared, ScreenArea(screens[i]), area, picture);
        });
        picture.setDevicePixelRatio(1);
        TimingMark("screen-copied");
    }

    // The compositor draws no pointer picture apart from the screen's.
    std::optional<TPointerImage> Pointer() override { return std::nullopt; }

    std::optional<QRect> ForegroundWindowRect() override
    {
        const auto window = SwayIpc::FocusedWindow();
        if (!window)
            return std::nullopt;
        qreal scale = 1;
        for (const QScreen* s : QGuiApplication::screens())
            scale = std::max(scale, s->devicePixelRatio());
        return ToDevicePixels(*window, scale);
    }

    QImage PickedWindow() override { return portal->PickedWindow(); }

private:
    // Puts the part of one output's copy that lies in `area` at its place in `picture` (every
    // output has the same scale here; a copy of another size is stretched to its place).
    static void Place(const QImage& shared, const QRect& output, const QRect& area, QImage& picture)
    {
        QImage source = shared;
        if (source.size() != output.size())
            source = source.scaled(output.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (source.format() != QImage::Format_RGB32)
            source = source.convertToFormat(QImage::Format_RGB32);
        const QRect part = output.intersected(area);
        const int from = part.left() - output.left(), to = part.left() - area.left();
        for (int y = part.top(); y <= part.bottom(); ++y) {
            const auto* in = reinterpret_cast<const quint32*>(source.constScanLine(y - output.top())) + from;
            auto* out = reinterpret_cast<quint32*>(picture.scanLine(y - area.top())) + to;
            // The unused byte of a copy may hold anything; the picture's promises it is opaque.
            for (int x = 0; x < part.width(); ++x)
                out[x] = in[x] | 0xff000000u;
        }
    }

    std::unique_ptr<TWaylandScreenCopy> copy;
    std::unique_ptr<IDesktopSnapshot> portal;
};

} // namespace

std::unique_ptr<IDesktopSnapshot> CreateScreenCopyDesktopSnapshot()
{
    // VELBROOK_WAYLAND_SCREENCOPY=0 leaves the screen to the desktop portal, as on desktops
    // without the compositor's copy.
    if (qEnvironmentVariable("VELBROOK_WAYLAND_SCREENCOPY") == QLatin1String("0"))
        return nullptr;
    // Outputs of different scales come in one picture at the largest, the smaller ones enlarged:
    // the portal's picture is enlarged by the compositor's own filter, which the overlay and the
    // picture then match pixel for pixel with what the desktop's own tools take.
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (const QScreen* s : screens)
        if (s->devicePixelRatio() != screens.first()->devicePixelRatio())
            return nullptr;
    auto copy = TWaylandScreenCopy::Open();
    if (!copy)
        return nullptr;
    return std::make_unique<TScreenCopyDesktopSnapshot>(std::move(copy));
}
