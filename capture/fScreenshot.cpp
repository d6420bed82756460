#include "capture/fScreenshot.h"

#include "capture/uTimingLog.h"
#include "editor/uMyShape.h"
#include "platform/uDisplayBackend.h"

#include <QBackingStore>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include <cmath>

void InvertBitmap(QImage& bmp)
{
    if (bmp.format() != QImage::Format_RGB32 && bmp.format() != QImage::Format_RGB888)
        bmp.convertTo(QImage::Format_RGB32);
    const int w = bmp.width();
    for (int y = 0; y < bmp.height(); ++y) {
        uchar* row = bmp.scanLine(y);
        if (bmp.format() == QImage::Format_RGB888) {
            for (int i = 0; i < 3 * w; ++i)
                row[i] = uchar(255 - row[i]);
        } else {
            // Blue, green and red are inverted; the unused fourth byte stays.
            auto* px = reinterpret_cast<quint32*>(row);
            for (int x = 0; x < w; ++x)
                px[x] ^= 0x00ffffffu;
        }
    }
}

void InvertBitmap(const QImage& source, QImage& target)
{
    const QImage rgb =
        source.format() == QImage::Format_RGB32 ? source : source.convertToFormat(QImage::Format_RGB32);
    if (target.size() != rgb.size() || target.format() != rgb.format() || !target.isDetached())
        target = NewLargePicture(rgb.size(), rgb.format());
    const int w = rgb.width();
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* src = reinterpret_cast<const quint32*>(rgb.constScanLine(y));
        auto* dst = reinterpret_cast<quint32*>(target.scanLine(y));
        for (int x = 0; x < w; ++x)
            dst[x] = src[x] ^ 0x00ffffffu;
    }
}

// The snapshot on screen, or the part `area` of it that one output shows, with the two guide
// lines. The lines are part of this picture rather than windows of their own, so the pointer
// over a line is over the picture: a guide never interrupts drawing, cancelling or toggling.
// Where the compositor places the windows, each output has one of these as a full-screen window
// of its own (a child of the form, so the form's modality leaves it working).
class TDesktopImage : public QWidget
{
public:
    TDesktopImage(TfrmScreenshot* form, QWidget* parent, Qt::WindowFlags flags = {})
        : QWidget(parent, flags), frm(form)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setMouseTracking(true);
        setCursor(Qt::CrossCursor);
    }

    QRect area;      // the part of the picture shown, in picture coordinates
    qreal ratio = 1; // picture pixels per logical pixel: 1:1 on the screen's device pixels, unless
                     // the picture has a larger scale than this screen
    bool painted = false;

    QPoint PicturePos(const QMouseEvent* event) const
    {
        // From the global position: Qt may round the local one to whole logical pixels.
        const QPointF p = (event->globalPosition() - mapToGlobal(QPointF(0, 0))) * ratio;
        return area.topLeft() + QPoint(int(std::lround(p.x())), int(std::lround(p.y())));
    }

    // The frame's device pixels (those of this widget) per picture pixel.
    qreal FrameScale() const { return devicePixelRatioF() / ratio; }

    // The logical rectangle holding column x (or row y) of the picture; empty when not shown here.
    QRect Column(int x) const
    {
        if (x < area.left() || x > area.right())
            return QRect();
        return QRect(int(std::floor((x - area.x()) / ratio)), 0, 2, height());
    }
    QRect Row(int y) const
    {
        if (y < area.top() || y > area.bottom())
            return QRect();
        return QRect(0, int(std::floor((y - area.y()) / ratio)), width(), 2);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        const bool first = !painted && this == frm->imgDesktop;
        if (first)
            TimingMark("overlay-paint");
        if (!painted)
            // The window's buffer is written whole now; a new one is mapped in one go.
            if (auto* buffer = dynamic_cast<QImage*>(window()->backingStore()->paintDevice()))
                PrefaultPicture(*buffer);
        QPainter p(this);
        const QImage& img = frm->bmpScreen;
        const QRect r = event->rect();
        const QRect source(area.topLeft() + QPoint(int(r.x() * ratio), int(r.y() * ratio)),
                           QSize(int(std::ceil(r.width() * ratio)), int(std::ceil(r.height() * ratio))));
        if (img.isNull())
            p.fillRect(r, palette().window());
        else
            p.drawImage(QRectF(r.topLeft(), QSizeF(source.size()) / ratio), img, source);
        if (frm->FShowGuides) {
            p.scale(1 / ratio, 1 / ratio);
            p.translate(-area.topLeft());
            // A black dotted line with white between the dots, visible on any picture.
            QPen white(Qt::white, 0);
            QPen dotted(Qt::black, 0, Qt::DotLine);
            white.setCosmetic(true);
            dotted.setCosmetic(true);
            const int w = img.width(), h = img.height();
            for (const QPen& pen : {white, dotted}) {
                p.setPen(pen);
                if (frm->iLastY >= 0)
                    p.drawLine(0, frm->iLastY, w, frm->iLastY);
                if (frm->iLastX >= 0)
                    p.drawLine(frm->iLastX, 0, frm->iLastX, h);
            }
        }
        if (first && TimingEnabled())
            // The window buffer goes to the server right after this paint, before any timer runs.
            QTimer::singleShot(0, this, [] { TimingMarkOnScreen("overlay-shown"); });
        painted = true;
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        frm->imgMouseDown(event->button(), PicturePos(event), this);
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override { mousePressEvent(event); }
    void mouseMoveEvent(QMouseEvent* event) override { frm->imgMouseMove(PicturePos(event)); }
    void mouseReleaseEvent(QMouseEvent* event) override { frm->imgMouseUp(event->button()); }
    // Escape on any output's window closes the overlay, as it does the form's own window.
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Escape)
            frm->reject();
        else
            QWidget::keyPressEvent(event);
    }

private:
    TfrmScreenshot* frm;
};

TfrmScreenshot::TfrmScreenshot(QWidget* owner, std::unique_ptr<IDesktopSnapshot> service)
    : QDialog(owner, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      snapshot(service ? std::move(service) : CreateDesktopSnapshot())
{
    setObjectName(QStringLiteral("frmScreenshot"));
    // Frameless, so the title only names the window to window lists and scripts.
    setWindowTitle(QStringLiteral("Velbrook capture"));
    // The snapshot covers every pixel: nothing needs clearing first.
    setAttribute(Qt::WA_NoSystemBackground);
    setModal(true);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    setFont(font);

    imgDesktop = new TDesktopImage(this, this);
    imgDesktop->setObjectName(QStringLiteral("imgDesktop"));
    frameView = imgDesktop;
    // The hint keeps its carriage returns for the catalogue; a tooltip shows plain line feeds.
    imgDesktop->setToolTip(tr("Maintain left mouse button to create a selection\r\nMiddle click to show/hide "
                              "guides\r\nRight click to cancel")
                               .remove(QLatin1Char('\r')));

    shpSelection = new TMyShape(imgDesktop);
    shpSelection->setObjectName(QStringLiteral("shpSelection"));
    shpSelection->SetBrush(QColor(), Qt::SolidPattern);
    shpSelection->SetPen(Qt::red, Qt::DotLine, TMyShape::pmNotXor);
    shpSelection->setCursor(Qt::SizeAllCursor);
    shpSelection->setToolTip(tr("Double-click to copy this area"));
    connect(shpSelection, &TMyShape::DblClick, this, &TfrmScreenshot::shpSelectionDblClick);
    connect(shpSelection, &TMyShape::MouseDown, this, &TfrmScreenshot::shpSelectionMouseDown);
    connect(shpSelection, &TMyShape::MouseUp, this, &TfrmScreenshot::shpSelectionMouseUp);
    connect(shpSelection, &TMyShape::MouseMove, this, &TfrmScreenshot::shpSelectionMouseMove);

    desktop = snapshot->VirtualDesktop();
    imgDesktop->area = QRect(QPoint(0, 0), desktop.size());
    imgDesktop->ratio = devicePixelRatioF();
}

TfrmScreenshot::~TfrmScreenshot() = default;

QWidget* TfrmScreenshot::DesktopImage() const
{
    return imgDesktop;
}

bool TfrmScreenshot::Painted() const
{
    return imgDesktop->painted;
}

void TfrmScreenshot::Reset()
{
    bMouseDown = false;
    bMouseDownSelection = false;
    iLastX = -1;
    iLastY = -1;
    shpSelection->hide();
    SetSelectionBounds(0, 0, 0, 0);
    for (TDesktopImage* view : Views())
        view->painted = false;
}

// The overlay's place in logical coordinates, the snapshot's in device pixels: the same
// rectangle of the screen.
void TfrmScreenshot::PlaceOverVirtualDesktop()
{
    desktop = snapshot->VirtualDesktop();
    if (!CanPlaceWindows()) {
        PlaceOverEachScreen();
        return;
    }
    const QScreen* s = screen();
    const qreal r = s ? s->devicePixelRatio() : 1.0;
    const QRect logical(int(std::lround(desktop.x() / r)), int(std::lround(desktop.y() / r)),
                        int(std::lround(desktop.width() / r)), int(std::lround(desktop.height() / r)));
    setGeometry(logical);
    imgDesktop->setGeometry(rect());
    imgDesktop->area = QRect(QPoint(0, 0), desktop.size());
    imgDesktop->ratio = r;
}

// Where the compositor places the windows, a window can only ask to fill one output: the form
// fills the first, and a window of its own fills each other one, showing that output's part of
// the picture.
void TfrmScreenshot::PlaceOverEachScreen()
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.isEmpty())
        return;
    // A new capture starts on the form's own window; the others may go with their outputs.
    if (frameView != imgDesktop) {
        shpSelection->setParent(imgDesktop);
        shpSelection->hide();
    }
    frameView = drawView = imgDesktop;
    while (outputViews.size() > screens.size() - 1)
        delete outputViews.takeLast();
    while (outputViews.size() < screens.size() - 1) {
        auto* view =
            new TDesktopImage(this, this, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        view->setWindowTitle(windowTitle());
        view->setAttribute(Qt::WA_NoSystemBackground);
        view->setFont(font());
        view->setToolTip(imgDesktop->toolTip());
        outputViews.append(view);
    }
    const auto place = [this](QWidget* window, TDesktopImage* view, QScreen* screen) {
        window->setScreen(screen);
        window->setGeometry(screen->geometry());
        window->setWindowState(window->windowState() | Qt::WindowFullScreen);
        if (view != window)
            view->setGeometry(window->rect());
        view->area = snapshot->ScreenArea(screen).translated(-desktop.topLeft());
        view->ratio = qreal(view->area.width()) / screen->geometry().width();
    };
    place(this, imgDesktop, screens.first());
    for (qsizetype i = 0; i < outputViews.size(); ++i)
        place(outputViews[i], outputViews[i], screens[i + 1]);
}

void TfrmScreenshot::FormActivate()
{
    PlaceOverVirtualDesktop();
    for (TDesktopImage* view : outputViews)
        view->show();
    activateWindow();
    raise();
}

void TfrmScreenshot::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormActivate();
}

void TfrmScreenshot::hideEvent(QHideEvent* event)
{
    for (TDesktopImage* view : outputViews)
        view->hide();
    QDialog::hideEvent(event);
}

void TfrmScreenshot::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // The compositor decides the size of a full-screen window.
    imgDesktop->setGeometry(rect());
}

void TfrmScreenshot::CaptureScreen(QImage& bmp)
{
    // Errors are swallowed: the overlay shows whatever the snapshot holds.
    try {
        snapshot->Grab(desktop, bmp);
        if (FCaptureMouse)
            if (const auto pointer = snapshot->Pointer())
                DrawPointer(bmp, desktop.topLeft(), *pointer);
    } catch (const TSnapshotUnavailable&) {
        throw; // nothing to show at all: the capture stops
    } catch (const TSnapshotCancelled&) {
        throw;
    } catch (const std::exception&) {
    }
    if (bmp.size() != desktop.size() || bmp.format() != QImage::Format_RGB32) {
        bmp = QImage(desktop.size(), QImage::Format_RGB32);
        bmp.fill(Qt::black);
    }
}

void TfrmScreenshot::CaptureDesktop()
{
    TimingMark("snapshot-start");
    // The true colours first; the negative is made while copying them, with no pass of its own.
    CaptureScreen(bmpDraw);
    InvertBitmap(bmpDraw, bmpScreen);
    bmpScreen.setDevicePixelRatio(imgDesktop->devicePixelRatioF());
    TimingMark("snapshot-done");
    for (TDesktopImage* view : Views())
        view->update();
}

// The frame is clipped to the picture, or on a desktop of one window per output, to the part
// its output shows.
void TfrmScreenshot::GetZone(QImage& bmp) const
{
    const QRect zone =
        SelectionBounds().intersected(frameView->area).intersected(QRect(QPoint(0, 0), bmpDraw.size()));
    if (zone.isEmpty()) {
        bmp = QImage();
        return;
    }
    bmp = bmpDraw.copy(zone);
    bmp.setDevicePixelRatio(1);
}

void TfrmScreenshot::SetShowGuides(bool value)
{
    FShowGuides = value;
    UpdateGuides(iLastX, iLastY);
}

QList<TDesktopImage*> TfrmScreenshot::Views() const
{
    return QList<TDesktopImage*>{imgDesktop} + outputViews;
}

// Repaints where column x and row y of the picture are shown (-1: none).
void TfrmScreenshot::UpdateGuides(int x, int y)
{
    for (TDesktopImage* view : Views()) {
        view->update(view->Column(x));
        view->update(view->Row(y));
    }
}

// The frame is kept in picture coordinates by the widget that draws it, which lies in the picture
// of the output the frame was drawn on, in the device pixels there.
void TfrmScreenshot::SetSelectionBounds(int left, int top, int width, int height)
{
    const qreal k = frameView->FrameScale();
    const QPoint at = QPoint(left, top) - frameView->area.topLeft();
    shpSelection->SetBounds(int(std::lround(at.x() * k)), int(std::lround(at.y() * k)),
                            int(std::lround(width * k)), int(std::lround(height * k)));
}

QRect TfrmScreenshot::SelectionBounds() const
{
    const QRect b = shpSelection->Bounds();
    const QPoint size = FramePos(QPoint(b.width(), b.height()));
    return QRect(frameView->area.topLeft() + FramePos(b.topLeft()), QSize(size.x(), size.y()));
}

// A position inside the frame widget, in picture pixels.
QPoint TfrmScreenshot::FramePos(QPoint pos) const
{
    const qreal k = frameView->FrameScale();
    return QPoint(int(std::lround(pos.x() / k)), int(std::lround(pos.y() / k)));
}

void TfrmScreenshot::MoveGuides(int x, int y)
{
    if (x != iLastX) {
        UpdateGuides(iLastX, -1);
        iLastX = x;
        UpdateGuides(iLastX, -1);
    }
    if (y != iLastY) {
        UpdateGuides(-1, iLastY);
        iLastY = y;
        UpdateGuides(-1, iLastY);
    }
}

void TfrmScreenshot::imgMouseDown(Qt::MouseButton button, QPoint pos, TDesktopImage* view)
{
    if (button != Qt::LeftButton)
        return;
    iFromX = pos.x();
    iFromY = pos.y();
    bMouseDown = true;
    drawView = view;
}

// A rectangle belongs to the output it was started on: the compositor keeps sending the moves
// there while the button is held, and the part past that output's edge is neither shown nor
// taken (GetZone).
void TfrmScreenshot::imgMouseMove(QPoint pos)
{
    if (bMouseDown) {
        iToX = pos.x();
        iToY = pos.y();
        if (frameView != drawView) {
            frameView = drawView;
            shpSelection->setParent(frameView);
        }
        SetSelectionBounds(std::min(iFromX, iToX), std::min(iFromY, iToY), std::abs(iFromX - iToX),
                           std::abs(iFromY - iToY));
        shpSelection->show();
    }
    MoveGuides(pos.x(), pos.y());
}

void TfrmScreenshot::imgMouseUp(Qt::MouseButton button)
{
    if (button == Qt::RightButton)
        reject();
    else if (button == Qt::MiddleButton)
        SetShowGuides(!ShowGuides());
    bMouseDown = false;
}

void TfrmScreenshot::shpSelectionMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers, QPoint pos)
{
    if (button != Qt::LeftButton)
        return;
    bMouseDownSelection = true;
    const QPoint p = FramePos(pos);
    iFromSelX = p.x();
    iFromSelY = p.y();
}

void TfrmScreenshot::shpSelectionMouseMove(Qt::MouseButtons, Qt::KeyboardModifiers, QPoint pos)
{
    // The pointer in picture coordinates, taken before the frame moves away under it.
    const QPoint p = FramePos(pos);
    const QRect frame = SelectionBounds();
    const QPoint pointer = p + frame.topLeft();
    if (bMouseDownSelection)
        SetSelectionBounds(frame.left() + p.x() - iFromSelX, frame.top() + p.y() - iFromSelY, frame.width(),
                           frame.height());
    MoveGuides(pointer.x(), pointer.y());
}

void TfrmScreenshot::shpSelectionMouseUp(Qt::MouseButton button, Qt::KeyboardModifiers, QPoint)
{
    if (button == Qt::RightButton)
        reject();
    else if (button == Qt::MiddleButton)
        SetShowGuides(!ShowGuides());
    bMouseDownSelection = false;
}

void TfrmScreenshot::shpSelectionDblClick()
{
    TimingMark("zone-chosen");
    accept();
}
