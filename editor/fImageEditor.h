#pragma once

#include "imaging/uEditHistory.h"
#include "imaging/uGraphic.h"
#include "imaging/uPngImage.h"

#include <QDialog>

#include <functional>

namespace Ui {
class TfrmImageEditor;
}
class TMyShape;
class TAnnotationTools;
class TColorBox;
class QAbstractButton;

// What the editor takes from the window that opens it.
struct TEditorHost
{
    // A new file name in the program's temporary folder, without extension.
    std::function<QString()> NewTempName;
    // The program's feedback sound (none when empty).
    std::function<void()> Beep;
    // Colour, width and text settings the drawing tools start with.
    TAnnotationStyle Style;
};

// The built-in image editor: a modal window that keeps a working copy of the current image,
// shows it at one of nine zoom levels, lets the user mark a rectangle on it and applies the
// editing commands. The caller hands the picture in with SetImage before showing the window
// and, after Ok, reads Transparent and takes the result as a PNG file from GetImage.
class TfrmImageEditor : public QDialog
{
    Q_OBJECT
    Q_PROPERTY(bool Transparent READ Transparent WRITE SetTransparent)
public:
    explicit TfrmImageEditor(QWidget* owner, TEditorHost editorHost = {});
    ~TfrmImageEditor() override;

    // Takes a working copy of the picture (any kind; palette and grey pictures become truecolour,
    // with alpha where they are transparent) and chooses the zoom that fits its width.
    void SetImage(const TGraphic& img);
    // Writes the working image, with the annotations drawn into it, to a new PNG file in the
    // temporary folder and returns its name.
    QString GetImage();
    // The working image with the annotations drawn into it, handed over without a copy; the
    // history and the zoomed copy are let go first. The editor is empty afterwards: for the
    // caller after Ok, which then closes it.
    TPngImage TakeImage();
    // Marks or steps were made that Cancel would lose.
    bool HasChanges() const;
    // Colour, width and text settings of the drawing tools as the user left them.
    TAnnotationStyle Style() const;
    // Transparency was applied with a value other than 255: the result has to stay PNG.
    bool Transparent() const { return picture.Transparent; }
    void SetTransparent(bool value) { picture.Transparent = value; }

    void RefreshPreview();
    // The zoom of the trackbar in percent; also writes it to the zoom label and the trackbar's hint.
    double CurrentZoom();
    void SyncSelection();
    void UpdateSelectionButtons();

    // The working image, as the commands leave it, and the marks over it.
    const TPngImage& Source() const { return pngSource; }
    const TAnnotationModel& Annotations() const { return picture.Annotations; }
    // The steps made since SetImage, to undo and redo.
    const TEditHistory& History() const { return history; }
    void Undo();
    void Redo();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QString NewTempPngName() const;
    // Runs a handler; an error ends it and goes to the error report.
    void Guarded(void (TfrmImageEditor::*handler)());
    void PostSyncSelection();
    void WMSyncSelection();
    void LinkCropFields(bool linked) { bCropFieldsLinked = linked; }
    bool WheelMessageHandler(QObject* watched, QWheelEvent* event);

    // The frame's bounds in the scroll box's client coordinates (the picture's top-left corner
    // lies at minus the scroll positions).
    QRect FrameBounds() const;
    void SetFrameBounds(const QRect& r);
    bool FrameVisible() const;
    int HorzPos() const;
    int VertPos() const;

    void imgPreviewMouseDown(Qt::MouseButton button, QPoint pos);
    void imgPreviewMouseMove(QPoint pos);
    void imgPreviewMouseUp(QPoint pos);
    void imgPreviewMouseLeave();
    void imgPreviewDblClick(QPoint pos);
    void SetupTools();
    void ShowToolColour();
    void StyleChange();
    // An annotation step was made or taken back: the view and the undo buttons follow.
    void Annotated();
    void UpdateUndoButtons();
    void btnOkClick();
    void SelectionMouseDown(Qt::MouseButton button, QPoint pos);
    void SelectionMouseMove(QPoint pos);
    void SelectionMouseUp();
    void SelectionDblClick();

    void lblZoomClick();
    void trckbrZoomChange();
    void spedCropXChange();
    void spedCropYChange();
    void spedCropWidthChange();
    void spedCropHeightChange();
    void chkCropLockRatioClick();

    // Commands. Each goes through the history, then Changed shows the result.
    void Step(TInvertibleStep step);
    void Change(const std::function<void(TEditedPicture&)>& change);
    void Changed();
    void btnRotateLeftClick();
    void btnRotateRightClick();
    void btnRotate180Click();
    void btnHorizontalClick();
    void btnVerticalClick();
    void btnGreyscaleClick();
    void btnInvertClick();
    void UpdateResizeFields();
    void SetResizeFields();
    void rbResizeOptionClick();
    void spedWidthChange();
    void spedHeightChange();
    void chkLockRatioClick();
    void UpdateResizeButton();
    void btnResizeApplyClick();
    void btnCropApplyClick();
    void btnBlurClick();
    void btnTransparencyClick();

    Ui::TfrmImageEditor* ui;
    TEditorHost host;
    TEditedPicture picture; // the working image and whether transparency was applied
    TPngImage& pngSource = picture.Image;
    TEditHistory history;
    TPngImage display; // the zoomed copy shown at zooms other than 100 %, reused between refreshes
    int iFromX = 0, iFromY = 0;
    int iToX = 0, iToY = 0;
    bool bMouseDown = false;
    TMyShape* shpSelection = nullptr;
    TAnnotationTools* tools = nullptr;
    TColorBox* colorBox = nullptr;
    bool bMouseDownSelection = false;
    int iFromSelX = 0, iFromSelY = 0;
    double dPreviousZoom = 100;
    double dRatio = 1;
    bool bCropFieldsLinked = true;
    bool bWidthLinked = true;
    bool bHeightLinked = true;
};
