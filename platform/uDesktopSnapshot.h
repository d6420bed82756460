#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>

#include <QString>
#include <qwindowdefs.h>

#include <memory>
#include <optional>
#include <stdexcept>

class QScreen;

// The screen cannot be read at all (the desktop refuses, or offers no way to): the capture
// stops and the user is told why, whatever started it.
class TSnapshotUnavailable : public std::runtime_error
{
public:
    explicit TSnapshotUnavailable(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString Message() const { return QString::fromStdString(what()); }
};
// The user cancelled the desktop's own capture dialog: the capture stops without a word.
class TSnapshotCancelled : public std::runtime_error
{
public:
    TSnapshotCancelled() : std::runtime_error("cancelled") {}
};

// The pointer as the screen shows it: its picture (premultiplied ARGB), the hot spot inside
// the picture and the pointer position, in device pixels of the screen coordinates.
struct TPointerImage
{
    QImage image;
    QPoint hotSpot;
    QPoint position;
};

// A rectangle of logical coordinates in device pixels at `ratio` device pixels per logical one,
// its edges rounded to the nearest pixel.
QRect ToDevicePixels(const QRectF& logical, qreal ratio);

// Reads what the screen shows. Every rectangle and position is in device pixels of the
// screen coordinates (the same numbers as Qt's logical ones when its scale factor is 1).
class IDesktopSnapshot
{
public:
    virtual ~IDesktopSnapshot() = default;
    // The bounding rectangle of every monitor.
    virtual QRect VirtualDesktop() const = 0;
    // Where `screen` lies in the same coordinates: by default its logical geometry times its own
    // device pixel ratio.
    virtual QRect ScreenArea(const QScreen* screen) const;
    // Fills `picture` with the pixels of `area` as a 24-bit colour picture (QImage::Format_RGB32:
    // one unused byte per pixel, the screen's own layout). The picture's memory is reused when
    // it already has that size and format and is not shared: a fresh whole-desktop buffer costs
    // far more than the copy itself. Throws std::runtime_error when the screen cannot be read.
    virtual void Grab(const QRect& area, QImage& picture) = 0;
    // True when the last Grab had the server write straight into memory shared with it.
    virtual bool SharedMemory() const { return false; }
    // True when pictures can be drawn on the program's own native windows straight through the
    // display connection (DrawOnWindow), past the toolkit's window buffer: a full-screen window's
    // buffer is fresh memory on both sides of the display connection, and touching it page by
    // page costs far more than drawing the picture. False where the toolkit must paint.
    virtual bool DrawsOnWindows() const { return false; }
    // Draws `picture` (QImage::Format_RGB32) on the native window `window` with its top-left
    // pixel at `at`, device pixels of the window. Does nothing where DrawsOnWindows is false.
    virtual void DrawOnWindow(WId window, const QPoint& at, const QImage& picture)
    {
        Q_UNUSED(window);
        Q_UNUSED(at);
        Q_UNUSED(picture);
    }
    // Nothing when the pointer picture cannot be read.
    virtual std::optional<TPointerImage> Pointer() = 0;
    // The window the user works in, frame and title bar included; nothing when there is none.
    virtual std::optional<QRect> ForegroundWindowRect() = 0;
    // Asked when ForegroundWindowRect gives nothing: the picture of the window the user picks in
    // the desktop's own dialog where the program cannot know the foreground window (Wayland).
    // Throws TSnapshotUnavailable when the desktop offers no such dialog, TSnapshotCancelled
    // when the user cancels it; by default there simply is no window in the foreground.
    virtual QImage PickedWindow() { throw std::runtime_error("There is no window in the foreground"); }
};

// How the X server hands the pixels over: through memory shared with it where it can (a local
// display), else through the connection, as a remote display must.
enum class TDesktopTransfer { Fastest, Connection };

// The service for the running display backend (platform/uDisplayBackend.h): X11 on an X server,
// on Wayland the compositor's own copy where it offers one, else the desktop portal; else one
// built on Qt's own screen grab.
std::unique_ptr<IDesktopSnapshot>
CreateDesktopSnapshot(TDesktopTransfer transfer = TDesktopTransfer::Fastest);
// The X11 one; nothing when the program has no X server or the screen is not one it reads.
std::unique_ptr<IDesktopSnapshot> CreateX11DesktopSnapshot(TDesktopTransfer transfer);
// The one that asks the desktop portal for the screen (Wayland).
std::unique_ptr<IDesktopSnapshot> CreatePortalDesktopSnapshot();
// The one that has a wlroots compositor copy its outputs (Wayland); nothing when the compositor
// offers no such copy.
std::unique_ptr<IDesktopSnapshot> CreateScreenCopyDesktopSnapshot();
// The one built on Qt's screen grab, without pointer picture; the foreground window is the
// program's own active window.
std::unique_ptr<IDesktopSnapshot> CreateQtDesktopSnapshot();

// Returns once the display has carried out every drawing request sent so far: what was painted
// is then on the screen. For timing; nothing to wait for without an X server.
void SyncWithDisplay();

// A new picture of the desktop's size. Fresh memory is slow to touch page by page (every first
// write faults); a whole-desktop picture is therefore given transparent huge pages where the
// system offers them, which makes its first fill about as cheap as a plain copy.
QImage NewLargePicture(const QSize& size, QImage::Format format = QImage::Format_RGB32);

// Maps every page of a picture that is about to be written whole, in one call, in huge pages
// where its memory is private: page by page, a fresh whole-desktop picture (a window's buffer,
// shared with the X server or not) costs several times the drawing itself. Nothing happens
// where the system cannot.
void PrefaultPicture(QImage& picture);

// The pointer is drawn at its position minus the hot spot, so the tip lands where the user
// pointed; `origin` is the screen position of the picture's top-left pixel.
void DrawPointer(QImage& picture, const QPoint& origin, const TPointerImage& pointer);
