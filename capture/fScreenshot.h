#pragma once

#include "platform/uDesktopSnapshot.h"

#include <QDialog>
#include <QImage>
#include <QList>

#include <memory>

class TMyShape;
class QPainter;
class TDesktopImage;

// Inverts a picture in place, a row at a time: every colour byte v becomes 255 - v. A picture
// that is not 24-bit colour (RGB32 or RGB888) is converted to RGB32 first.
void InvertBitmap(QImage& bmp);
// The same while copying: `target` becomes the negative of `source` as RGB32, a row at a time,
// in its own memory when that has the size already and is not shared.
void InvertBitmap(const QImage& source, QImage& target);

// The full-screen window in which the user picks a rectangle of the desktop. It covers the
// whole virtual desktop, shows the snapshot as a colour negative and hands back the chosen
// rectangle of an unaltered copy.
//
// Picture coordinates are device pixels from the top-left corner of the virtual desktop; the
// snapshot is shown 1:1 in device pixels whatever Qt's scale factor, so picture coordinates,
// snapshot pixels and the frame's bounds are the same numbers.
//
// Where the compositor places the windows (Wayland), a window can only fill one output: the
// overlay is then one full-screen window per output, each showing its output's part of the
// picture, and a rectangle is drawn on one output. Guides, the frame, the double-click, the
// right click and Escape work on each as on the one window.
//
// Use: create, `PlaceOverVirtualDesktop`, set both properties, `CaptureDesktop` (while
// hidden), `exec()`; on QDialog::Accepted (a double-click on the frame) `GetZone`. A right
// click, or Escape, rejects.
class TfrmScreenshot : public QDialog
{
    Q_OBJECT
    Q_PROPERTY(bool ShowGuides READ ShowGuides WRITE SetShowGuides)
    Q_PROPERTY(bool CaptureMouse READ CaptureMouse WRITE SetCaptureMouse)
public:
    // `snapshot` reads the screen; by default the platform's own.
    explicit TfrmScreenshot(QWidget* owner, std::unique_ptr<IDesktopSnapshot> snapshot = {});
    ~TfrmScreenshot() override;

    void PlaceOverVirtualDesktop();
    void CaptureDesktop();
    // The part of the true-colour snapshot under the frame, clipped to the snapshot; an empty
    // picture when nothing of the frame lies on it.
    void GetZone(QImage& bmp) const;

    bool ShowGuides() const { return FShowGuides; }
    void SetShowGuides(bool value);
    bool CaptureMouse() const { return FCaptureMouse; }
    void SetCaptureMouse(bool value) { FCaptureMouse = value; }

    // For the program's checks: the picture shown (without guides and frame) and the frame.
    QImage Shown() const;
    TMyShape* Selection() const { return shpSelection; }
    QWidget* DesktopImage() const;
    QPoint GuidePosition() const { return QPoint(iLastX, iLastY); }
    // The frame's size as it is shown beside the frame ("W × H", picture pixels), and where it is
    // shown (picture coordinates; empty while there is no frame). It is never part of the zone.
    QString SizeText() const;
    QRect SizeLabel() const { return sizeLabel; }
    bool Painted() const;

    // Back to the state after creation (no frame, no guides, not painted), so one window can
    // serve capture after capture: a new whole-desktop window costs far more than the snapshot.
    void Reset();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    friend class TDesktopImage;

    void PlaceOverEachScreen();
    QList<TDesktopImage*> Views() const;
    void UpdateGuides(int x, int y);
    QPoint FramePos(QPoint pos) const;
    QRect SelectionBounds() const;
    void FormActivate();
    void CaptureScreen(QImage& bmp);
    void SetSelectionBounds(int left, int top, int width, int height);
    void MoveGuides(int x, int y);
    void UpdatePicture(TDesktopImage* view, const QRect& area);
    // Escape cancels, Enter takes the frame, the arrows move it and with Shift resize it; false
    // for any other key.
    bool KeyDown(QKeyEvent* event);
    QFont SizeFont() const;
    QRect SizeLabelBounds() const;
    void DrawSizeLabel(QPainter& p) const;
    void UpdateSizeLabel();

    void imgMouseDown(Qt::MouseButton button, QPoint pos, TDesktopImage* view);
    void imgMouseMove(QPoint pos);
    void imgMouseUp(Qt::MouseButton button);
    void shpSelectionMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPoint pos);
    void shpSelectionMouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers, QPoint pos);
    void shpSelectionMouseUp(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPoint pos);
    void shpSelectionDblClick();

    std::unique_ptr<IDesktopSnapshot> snapshot;
    QRect desktop; // the virtual desktop in device pixels of the screen coordinates
    TDesktopImage* imgDesktop = nullptr;
    QList<TDesktopImage*> outputViews;  // the windows over the other outputs, children of the form
    TDesktopImage* frameView = nullptr; // the picture the frame lies on
    TDesktopImage* drawView = nullptr;  // the picture the rectangle being drawn was started on
    int iFromX = 0, iFromY = 0;
    int iToX = 0, iToY = 0;
    bool bMouseDown = false;
    QImage bmpDraw;
    TMyShape* shpSelection = nullptr;
    bool bMouseDownSelection = false;
    int iFromSelX = 0, iFromSelY = 0;
    bool FShowGuides = true;
    int iLastX = -1, iLastY = -1;
    bool FCaptureMouse = false;
    QRect sizeLabel; // where the frame's size is drawn, picture coordinates
    QString sizeText;
};
