/*
 * A dialog that edits one picture. SetImage loads a truecolour working copy. Commands change it
 * through an undo history, and annotation tools draw marks on top that TakeImage or GetImage
 * flatten into the result. The preview shows the working copy itself at 100% or a smoothed copy
 * scaled to one of nine zoom levels. The crop frame lives in those display coordinates, while the
 * crop and resize fields hold picture pixels; dPreviousZoom and CurrentZoom convert between them.
 * Commands run through Guarded, so their exceptions become an error message, and an
 * application-wide event filter handles the wheel, clicks on the zoom label and arrow keys.
 */
#include "editor/fImageEditor.h"

#include "core/uDialogs.h"
#include "editor/uAnnotationTools.h"
#include "editor/uEditorLayout.h"
#include "i18n/uTranslateComponent.h"
#include "imaging/uImageHelper.h"
#include "imaging/uPngFunctions.h"
#include "settings/uKvPlatform.h"
#include "ui_fImageEditor.h"
#include "widgets/uAccessibleToolButton.h"
#include "widgets/uBusyCursor.h"
#include "widgets/uColorBox.h"
#include "widgets/uEdgeSnap.h"
#include "widgets/uMyShape.h"
#include "widgets/uScreenFit.h"
#include "widgets/uSpinEdit.h"

#include <QApplication>
#include <QButtonGroup>
#include <QKeyEvent>
#include <QLocale>
#include <QScrollBar>
#include <QShortcut>
#include <QSignalBlocker>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <utility>

namespace {
// Half to even, as every rounding of the editor: nearbyint under the default rounding mode.
int RoundEven(long double v)
{
    // Under the default mode 2.5 gives 2, 3.5 gives 4 and -0.5 gives 0.
    return static_cast<int>(std::nearbyintl(v));
}

// Indexed by the trackbar position 0..8. Position 4 is 100%, which a click on the zoom label
// restores.
constexpr double ZoomLevels[9] = {12.5, 25, 50, 75, 100, 200, 400, 600, 800};

// The trackbar position whose zoom shows a picture of this width between 500 and 1000 pixels wide.
int OpeningPosition(int w)
{
    // Width 300 gives position 5 (200%, 600 pixels shown); 1200 gives 3 (75%, 900 pixels); 5000
    // gives 0 (12.5%, 625 pixels). Very narrow pictures stay below 500: width 50 at 800% shows 400
    // pixels.
    if (w <= 120)
        return 8;
    if (w <= 160)
        return 7;
    if (w <= 250)
        return 6;
    if (w <= 500)
        return 5;
    if (w <= 1000)
        return 4;
    if (w <= 1330)
        return 3;
    if (w <= 2000)
        return 2;
    if (w <= 4000)
        return 1;
    return 0;
}

// The working image: truecolour, with alpha where the picture is transparent. A PNG keeps its
// pixels; a GIF keeps its transparency; the other kinds go through a 24-bit bitmap.
TPngImage WorkingCopy(const TGraphic& img)
{
    TPngImage png;
    switch (img.Kind()) {
    case gtePNG:
        png = img.Png();
        break;
    case gteGIF:
        png = TPngImage::FromImage(img.Image());
        break;
    default:
        png = TPngImage::FromBitmap(img.ToBitmap24());
        break;
    }
    // Whatever the source gave, a colour type other than RGB or RGBA is rebuilt through a round
    // trip via the image.
    if (png.ColorType() != TPngImage::COLOR_RGB && png.ColorType() != TPngImage::COLOR_RGBALPHA)
        png = TPngImage::FromImage(png.ToImage());
    return png;
}

// The tool buttons in the order of TEditorTool, with the one key that chooses each.
struct TToolButton
{
    const char* name;
    Qt::Key key;
};
// The index in this table is the button's id in the tool group and is cast to TEditorTool, so its
// order has to follow that enum.
constexpr TToolButton ToolButtons[] = {
    {"btnToolSelect", Qt::Key_S},      {"btnToolArrow", Qt::Key_A},   {"btnToolLine", Qt::Key_L},
    {"btnToolRectangle", Qt::Key_R},   {"btnToolEllipse", Qt::Key_E}, {"btnToolPen", Qt::Key_P},
    {"btnToolHighlighter", Qt::Key_H}, {"btnToolText", Qt::Key_T},    {"btnToolStep", Qt::Key_N},
    {"btnToolPixelate", Qt::Key_X},    {"btnToolRedact", Qt::Key_D},
};

} // namespace

TfrmImageEditor::TfrmImageEditor(QWidget* owner, TEditorHost editorHost)
    : QDialog(owner), ui(new Ui::TfrmImageEditor), host(std::move(editorHost))
{
    InstallAccessibleToolButtons();
    ui->setupUi(this);
    ShowLoneAmpersands(this);
    new TEdgeSnap(this);
    new TEditorLayout(*ui, this);

    // The frame is a child of the preview and starts hidden; FrameVisible takes "hidden" to mean
    // "no selection".
    shpSelection = new TMyShape(ui->imgPreview);
    shpSelection->SetBrush(QColor(), Qt::NoBrush);
    shpSelection->SetPen(Qt::black, Qt::DotLine, TMyShape::pmNotXor);
    shpSelection->setCursor(Qt::SizeAllCursor);
    shpSelection->setToolTip(tr("Double-click to crop this area"));
    shpSelection->hide();

    connect(ui->imgPreview, &TImageView::MouseDown, this, &TfrmImageEditor::imgPreviewMouseDown);
    connect(ui->imgPreview, &TImageView::MouseMove, this, &TfrmImageEditor::imgPreviewMouseMove);
    connect(ui->imgPreview, &TImageView::MouseUp, this,
            [this](Qt::MouseButton, QPoint pos) { imgPreviewMouseUp(pos); });
    connect(ui->imgPreview, &TImageView::MouseLeave, this, &TfrmImageEditor::imgPreviewMouseLeave);
    connect(ui->imgPreview, &TImageView::DoubleClick, this, &TfrmImageEditor::imgPreviewDblClick);
    connect(shpSelection, &TMyShape::MouseDown, this,
            [this](Qt::MouseButton b, Qt::KeyboardModifiers, QPoint p) { SelectionMouseDown(b, p); });
    connect(shpSelection, &TMyShape::MouseMove, this,
            [this](Qt::MouseButtons, Qt::KeyboardModifiers, QPoint p) { SelectionMouseMove(p); });
    connect(shpSelection, &TMyShape::MouseUp, this, &TfrmImageEditor::SelectionMouseUp);
    connect(shpSelection, &TMyShape::DblClick, this, &TfrmImageEditor::SelectionDblClick);

    // Guarded turns a failed rescale into a message. SetImage blocks this signal and calls
    // trckbrZoomChange itself, so that its errors reach its caller.
    connect(ui->trckbrZoom, &QSlider::valueChanged, this,
            [this] { Guarded(&TfrmImageEditor::trckbrZoomChange); });
    // The crop field handlers are not guarded; each one returns at once while bCropFieldsLinked is
    // false.
    connect(ui->spedCropX, &QSpinBox::valueChanged, this, &TfrmImageEditor::spedCropXChange);
    connect(ui->spedCropY, &QSpinBox::valueChanged, this, &TfrmImageEditor::spedCropYChange);
    connect(ui->spedCropWidth, &QSpinBox::valueChanged, this, &TfrmImageEditor::spedCropWidthChange);
    connect(ui->spedCropHeight, &QSpinBox::valueChanged, this, &TfrmImageEditor::spedCropHeightChange);
    connect(ui->chkCropLockRatio, &QCheckBox::clicked, this, &TfrmImageEditor::chkCropLockRatioClick);

    // Every command stops at its first error, which the error report shows.
    const auto command = [this](QAbstractButton* button, void (TfrmImageEditor::*handler)()) {
        connect(button, &QAbstractButton::clicked, this, [this, handler] { Guarded(handler); });
    };
    command(ui->btnRotateLeft, &TfrmImageEditor::btnRotateLeftClick);
    command(ui->btnRotateRight, &TfrmImageEditor::btnRotateRightClick);
    command(ui->btnRotate180, &TfrmImageEditor::btnRotate180Click);
    command(ui->btnHorizontal, &TfrmImageEditor::btnHorizontalClick);
    command(ui->btnVertical, &TfrmImageEditor::btnVerticalClick);
    command(ui->btnGreyscale, &TfrmImageEditor::btnGreyscaleClick);
    command(ui->btnInvert, &TfrmImageEditor::btnInvertClick);
    // Both radio buttons share one handler, which reads which of them is checked.
    command(ui->rbPixels, &TfrmImageEditor::rbResizeOptionClick);
    command(ui->rbPercentage, &TfrmImageEditor::rbResizeOptionClick);
    command(ui->chkLockRatio, &TfrmImageEditor::chkLockRatioClick);
    command(ui->btnResizeApply, &TfrmImageEditor::btnResizeApplyClick);
    command(ui->btnCropApply, &TfrmImageEditor::btnCropApplyClick);
    command(ui->btnBlur, &TfrmImageEditor::btnBlurClick);
    command(ui->btnTransparency, &TfrmImageEditor::btnTransparencyClick);
    connect(ui->spedWidth, &QSpinBox::valueChanged, this, &TfrmImageEditor::spedWidthChange);
    connect(ui->spedHeight, &QSpinBox::valueChanged, this, &TfrmImageEditor::spedHeightChange);
    command(ui->btnUndo, &TfrmImageEditor::Undo);
    command(ui->btnRedo, &TfrmImageEditor::Redo);
    const auto shortcut = [this](QKeySequence keys, void (TfrmImageEditor::*handler)()) {
        connect(new QShortcut(keys, this), &QShortcut::activated, this,
                [this, handler] { Guarded(handler); });
    };
    shortcut(QKeySequence::Undo, &TfrmImageEditor::Undo);
    // Redo has two shortcuts: Ctrl+Y and Ctrl+Shift+Z.
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Y), &TfrmImageEditor::Redo);
    shortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), &TfrmImageEditor::Redo);
    connect(ui->btnOk, &QPushButton::clicked, this, &TfrmImageEditor::btnOkClick);
    // Ctrl with either the main Return key or the keypad Enter key finishes the dialog as Ok does.
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this), &QShortcut::activated, this,
            &TfrmImageEditor::btnOkClick);
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Enter), this), &QShortcut::activated, this,
            &TfrmImageEditor::btnOkClick);
    connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // The tool buttons are looked up by object name, so SetupTools needs the widgets that setupUi
    // made.
    SetupTools();

    // The hook sees every event of the program while the editor exists: the wheel anywhere,
    // the zoom label's click, and the arrow keys, which stay with the focused control (a radio
    // button or a push button never passes the focus on with them).
    qApp->installEventFilter(this);
}

// The tool bar: one button per tool (and its key), the colour, the width and the text settings.
void TfrmImageEditor::SetupTools()
{
    // The tools get the same picture and history as the commands, so their marks undo and redo in
    // one sequence with them.
    tools = new TAnnotationTools(picture, history, *ui->imgPreview, this);
    ui->imgPreview->SetAnnotations(&picture.Annotations, &pngSource);
    // The view draws again only the marks from the lowest one that changed.
    connect(tools, &TAnnotationTools::Changed, this,
            [this] { ui->imgPreview->AnnotationsChanged(picture.Annotations.TakeChangedFrom()); });
    connect(tools, &TAnnotationTools::Stepped, this, &TfrmImageEditor::UpdateUndoButtons);

    auto* group = new QButtonGroup(this);
    for (int i = 0; i < int(std::size(ToolButtons)); ++i) {
        // The name from ToolButtons finds the button, and the loop index becomes its id in the
        // group.
        auto* button = findChild<QAbstractButton*>(QLatin1String(ToolButtons[i].name));
        group->addButton(button, i);
        // A single key is a shortcut only where it is not typed: a text or number field keeps it.
        connect(new QShortcut(QKeySequence(ToolButtons[i].key), this), &QShortcut::activated, button,
                &QAbstractButton::click);
    }
    connect(group, &QButtonGroup::idClicked, this, [this](int id) {
        // The id turns back into the tool. The colour box is then refreshed, since the colour
        // shown depends on the tool's kind.
        tools->SetTool(TEditorTool(id));
        ShowToolColour();
    });

    colorBox = TColorBox::Attach(ui->cbColor);
    const TAnnotationStyle& style = host.Style;
    tools->SetStyle(style);
    ShowToolColour();
    // These values are set before the connections below exist, so they do not each call
    // StyleChange; the single call after them sends the clamped values to the tools at once.
    ui->spedPenWidth->setValue(style.Width);
    ui->spedFontSize->setValue(style.FontSize);
    ui->chkTextFill->setChecked(style.Filled);
    StyleChange();
    connect(colorBox, &TColorBox::ColorChanged, this, &TfrmImageEditor::StyleChange);
    connect(ui->spedPenWidth, &QSpinBox::valueChanged, this, &TfrmImageEditor::StyleChange);
    connect(ui->spedFontSize, &QSpinBox::valueChanged, this, &TfrmImageEditor::StyleChange);
    connect(ui->chkTextFill, &QCheckBox::toggled, this, &TfrmImageEditor::StyleChange);
    // The one-key shortcuts work from the start.
    ui->imgPreview->setFocus();
}

TAnnotationStyle TfrmImageEditor::Style() const
{
    return tools->Style();
}

// The colour box shows the colour of the current tool: Redact and Highlighter have their own.
void TfrmImageEditor::ShowToolColour()
{
    // Both the box and its list are silenced, so showing the tool's colour is not taken for the
    // user choosing one.
    const QSignalBlocker quietBox(colorBox);
    const QSignalBlocker quietList(ui->cbColor);
    colorBox->SelectColor(
        TColorBox::FromQColor(tools->Style().ColourOf(TAnnotationTools::KindOf(tools->Tool()))));
}

void TfrmImageEditor::StyleChange()
{
    // Starts from the current style, so the colours of the other kinds are kept and only the
    // current tool's kind takes the box colour. The clamps keep the sizes inside the style's
    // limits whatever the spin boxes allow.
    TAnnotationStyle style = tools->Style();
    style.SetColourOf(TAnnotationTools::KindOf(tools->Tool()),
                      TColorBox::ToQColor(colorBox->SelectedColor()));
    style.Width =
        std::clamp(ui->spedPenWidth->value(), TAnnotationStyle::MinWidth, TAnnotationStyle::MaxWidth);
    style.FontSize =
        std::clamp(ui->spedFontSize->value(), TAnnotationStyle::MinFontSize, TAnnotationStyle::MaxFontSize);
    style.Filled = ui->chkTextFill->isChecked();
    tools->SetStyle(style);
}

void TfrmImageEditor::btnOkClick()
{
    // A text still being typed becomes a mark first, so TakeImage or GetImage after the dialog
    // includes it.
    tools->CommitText();
    accept();
}

TfrmImageEditor::~TfrmImageEditor()
{
    // The filter sits on the application object, which outlives the dialog; removing it stops
    // events from reaching a destroyed editor.
    qApp->removeEventFilter(this);
    delete ui;
}

QString TfrmImageEditor::NewTempPngName() const
{
    return host.NewTempName() + QStringLiteral(".png");
}

void TfrmImageEditor::SetImage(const TGraphic& img)
{
    TBusyCursor busy;
    // A new picture clears the tools, the marks and the history, so nothing of an earlier picture
    // can be undone into this one.
    pngSource = WorkingCopy(img);
    tools->Reset();
    picture.Annotations = TAnnotationModel();
    history.Clear();
    UpdateUndoButtons();
    const int position = OpeningPosition(pngSource.Width());
    // When the trackbar already holds the position, setValue would emit nothing, so the preview is
    // refreshed directly.
    if (position == ui->trckbrZoom->value()) {
        RefreshPreview();
        return;
    }
    // The zoom change runs here rather than from the trackbar's notice, so that its errors
    // reach the caller, which then does not show the window.
    {
        const QSignalBlocker quiet(ui->trckbrZoom);
        ui->trckbrZoom->setValue(position);
    }
    trckbrZoomChange();
}

TPngImage TfrmImageEditor::TakeImage()
{
    // Committing before Reset turns a text being typed into a mark instead of losing it.
    tools->CommitText();
    tools->Reset();
    // What the editor keeps beside the picture goes first, so the result is built in the room
    // it leaves.
    history.Clear();
    // The view lets go of the picture before the zoomed copy is emptied, so it is never left
    // pointing at an emptied image.
    ui->imgPreview->SetPicture(nullptr);
    display = TPngImage();
    // The marks go into pixels; the model is then emptied, and the view is told to redraw from
    // mark 0, so no mark is drawn twice.
    picture.Annotations.FlattenInto(pngSource);
    picture.Annotations = TAnnotationModel();
    ui->imgPreview->AnnotationsChanged(0);
    // The picture is moved out and pngSource left empty: after this the editor holds no picture.
    return std::exchange(pngSource, TPngImage());
}

QString TfrmImageEditor::GetImage()
{
    tools->CommitText();
    const QString name = NewTempPngName();
    // Without marks the working copy is saved as it is. Otherwise the marks are flattened into a
    // copy, and the editor's picture and marks stay editable.
    if (picture.Annotations.Count() == 0) {
        pngSource.SaveToFile(name);
        return name;
    }
    TPngImage result = pngSource;
    picture.Annotations.FlattenInto(result);
    result.SaveToFile(name);
    return name;
}

double TfrmImageEditor::CurrentZoom()
{
    const int position = ui->trckbrZoom->value();
    // A position outside 0..8 counts as 100%. Each call also rewrites the label and the tooltip,
    // which is how trckbrZoomChange puts them back after a failure.
    const double zoom = (position >= 0 && position <= 8) ? ZoomLevels[position] : 100;
    const QString caption =
        QLocale().toString(zoom, 'g', QLocale::FloatingPointShortest) + QStringLiteral(" %");
    ui->lblZoom->setText(caption);
    ui->trckbrZoom->setToolTip(tr("Zoom: ") + caption);
    return zoom;
}

void TfrmImageEditor::RefreshPreview()
{
    TBusyCursor busy;
    const long double z = CurrentZoom();
    const int w = pngSource.Width(), h = pngSource.Height();
    ui->imgPreview->SetZoom(double(z));
    // At 100% the view shows pngSource itself and the zoomed copy is dropped; otherwise the copy
    // is rebuilt: at 25% a 1000×600 picture becomes 250×150.
    if (z == 100) {
        ui->imgPreview->SetPicture(&pngSource);
        display = TPngImage();
    } else {
        TImageHelper::SmoothResize(pngSource, display, RoundEven(z * w / 100), RoundEven(z * h / 100));
        ui->imgPreview->SetPicture(&display);
    }
    // Unlinked, so a value that a new maximum clamps does not move the frame through the field
    // handlers.
    LinkCropFields(false);
    ui->spedCropX->setMaximum(w);
    ui->spedCropWidth->setMaximum(w);
    ui->spedCropY->setMaximum(h);
    ui->spedCropHeight->setMaximum(h);
    LinkCropFields(true);
    UpdateResizeFields();
    // Width over height, or 1 when the height is 0: 1000×600 gives about 1.667. The crop lock uses
    // it, and chkCropLockRatioClick may replace it until the next refresh.
    dRatio = h ? double(w) / h : 1;
}

int TfrmImageEditor::HorzPos() const
{
    return ui->scrlbxImage->horizontalScrollBar()->value();
}

int TfrmImageEditor::VertPos() const
{
    return ui->scrlbxImage->verticalScrollBar()->value();
}

// The frame lives on the picture control, so it scrolls with the picture; its bounds there are
// display coordinates, in the frame's own device pixels.
QRect TfrmImageEditor::FrameBounds() const
{
    // Bounds are in device pixels. Dividing by the ratio and taking off the scroll offsets gives
    // the viewport position: left 400 at ratio 2 with a scroll of 50 gives 150.
    const qreal r = shpSelection->PixelRatio();
    const QRect b = shpSelection->Bounds();
    return QRect(int(std::lround(b.left() / r)) - HorzPos(), int(std::lround(b.top() / r)) - VertPos(),
                 int(std::lround(b.width() / r)), int(std::lround(b.height() / r)));
}

void TfrmImageEditor::SetFrameBounds(const QRect& c)
{
    const qreal r = shpSelection->PixelRatio();
    // The inverse of FrameBounds: left 150 with a scroll of 50 at ratio 2 gives 400 device pixels.
    shpSelection->SetBounds(int(std::lround((c.left() + HorzPos()) * r)),
                            int(std::lround((c.top() + VertPos()) * r)), int(std::lround(c.width() * r)),
                            int(std::lround(c.height() * r)));
}

bool TfrmImageEditor::FrameVisible() const
{
    return !shpSelection->isHidden();
}

void TfrmImageEditor::lblZoomClick()
{
    // setValue emits valueChanged, so the zoom changes through the guarded slot; at 100% already,
    // nothing happens.
    ui->trckbrZoom->setValue(4);
}

void TfrmImageEditor::trckbrZoomChange()
{
    // Committing first places a text being typed at the scale it was typed at.
    tools->CommitText();
    try {
        RefreshPreview();
    } catch (...) {
        // The picture stays at the zoom it is shown at (too large to show, say): so do the
        // trackbar and the label, or the selection would be read at the wrong scale.
        const QSignalBlocker quiet(ui->trckbrZoom);
        // dPreviousZoom is the zoom still on show; its index in ZoomLevels is the trackbar
        // position to put back.
        ui->trckbrZoom->setValue(int(std::find(std::begin(ZoomLevels), std::end(ZoomLevels), dPreviousZoom) -
                                     std::begin(ZoomLevels)));
        CurrentZoom();
        // Thrown again, so Guarded or the caller of SetImage reports the error.
        throw;
    }
    const long double z = CurrentZoom();
    if (FrameVisible()) {
        const QRect f = FrameBounds();
        // The frame keeps covering the same picture area: left 100 at 50% becomes 400 at 200%.
        auto scale = [&](int v) { return RoundEven(v * z / dPreviousZoom); };
        SetFrameBounds(QRect(scale(f.left()), scale(f.top()), scale(f.width()), scale(f.height())));
        SyncSelection();
    }
    // The frame and the crop fields are converted with dPreviousZoom from now on.
    dPreviousZoom = double(z);
}

void TfrmImageEditor::imgPreviewMouseDown(Qt::MouseButton button, QPoint pos)
{
    // The tools take the press first; only a press they decline starts a frame (left) or hides it
    // (right).
    if (tools->MouseDown(button, pos))
        return;
    if (button == Qt::RightButton) {
        shpSelection->hide();
    } else if (button == Qt::LeftButton) {
        // The start is kept without the scroll offsets, as FrameBounds gives its bounds, and the
        // wheel handler shifts it when the picture scrolls during the drag.
        iFromX = pos.x() - HorzPos();
        iFromY = pos.y() - VertPos();
        bMouseDown = true;
    }
}

void TfrmImageEditor::imgPreviewMouseMove(QPoint pos)
{
    if (tools->MouseMove(pos) || !bMouseDown)
        return;
    iToX = pos.x() - HorzPos();
    iToY = pos.y() - VertPos();
    // Dragging from (50,80) to (20,100) gives a frame at (20,80), 30×20, whichever way the pointer
    // went.
    SetFrameBounds(QRect(std::min(iFromX, iToX), std::min(iFromY, iToY), std::abs(iFromX - iToX),
                         std::abs(iFromY - iToY)));
    shpSelection->show();
    SyncSelection();
}

void TfrmImageEditor::imgPreviewMouseUp(QPoint pos)
{
    if (tools->MouseUp(pos))
        return;
    bMouseDown = false;
    // Ends the drag and reads the final frame, clipped, into the crop fields.
    SyncSelection();
}

void TfrmImageEditor::imgPreviewMouseLeave()
{
    // Leaving the picture ends the frame drag; the frame keeps its last bounds.
    bMouseDown = false;
}

// A double click on a text edits it; elsewhere it is a second press.
void TfrmImageEditor::imgPreviewDblClick(QPoint pos)
{
    if (!tools->DoubleClick(pos))
        imgPreviewMouseDown(Qt::LeftButton, pos);
}

// Positions from the frame are in its device pixels, relative to its top-left corner.
void TfrmImageEditor::SelectionMouseDown(Qt::MouseButton button, QPoint pos)
{
    if (button == Qt::RightButton) {
        shpSelection->hide();
    } else if (button == Qt::LeftButton) {
        const qreal r = shpSelection->PixelRatio();
        bMouseDownSelection = true;
        // The grab point within the frame plus the scroll, in logical pixels, so a later move can
        // compare against it.
        iFromSelX = int(std::lround(pos.x() / r)) + HorzPos();
        iFromSelY = int(std::lround(pos.y() / r)) + VertPos();
    }
}

void TfrmImageEditor::SelectionMouseMove(QPoint pos)
{
    if (!bMouseDownSelection)
        return;
    const qreal r = shpSelection->PixelRatio();
    QRect f = FrameBounds();
    // pos is relative to the frame, which follows the pointer, so the difference is the travel
    // since the last move: grabbed 10 pixels in, moving to 15 shifts the frame by 5.
    f.moveTo(f.left() + int(std::lround(pos.x() / r)) + HorzPos() - iFromSelX,
             f.top() + int(std::lround(pos.y() / r)) + VertPos() - iFromSelY);
    SetFrameBounds(f);
    SyncSelection();
}

void TfrmImageEditor::SelectionMouseUp()
{
    bMouseDownSelection = false;
    SyncSelection();
}

void TfrmImageEditor::SelectionDblClick()
{
    ui->btnCropApply->click();
}

void TfrmImageEditor::SyncSelection()
{
    const QRect f = FrameBounds();
    // Back to picture-widget coordinates, then clipped to the preview: a frame from x = -20 that
    // is 100 wide becomes x = 0, 80 wide.
    int a = f.left() + HorzPos(), t = f.top() + VertPos();
    int w = f.width(), h = f.height();
    if (a < 0) {
        w += a;
        a = 0;
    }
    if (t < 0) {
        h += t;
        t = 0;
    }
    const int shownWidth = ui->imgPreview->width(), shownHeight = ui->imgPreview->height();
    if (a + w > shownWidth)
        w = shownWidth - a;
    if (t + h > shownHeight)
        h = shownHeight - t;
    if (ui->chkCropLockRatio->isChecked()) {
        // The height follows the width unless that would reach the bottom edge, then the width
        // follows the height: dRatio 2 and width 300 at the top of a 400-high view give height
        // 150.
        if (RoundEven(w / static_cast<long double>(dRatio)) < shownHeight - t)
            h = RoundEven(w / static_cast<long double>(dRatio));
        else
            w = RoundEven(h * static_cast<long double>(dRatio));
    }
    SetFrameBounds(QRect(a - HorzPos(), t - VertPos(), w, h));
    const long double z = CurrentZoom();
    LinkCropFields(false);
    // Display to picture pixels: x = 150 at 50% is pixel 300.
    ui->spedCropX->setValue(RoundEven(a / z * 100));
    ui->spedCropY->setValue(RoundEven(t / z * 100));
    ui->spedCropWidth->setValue(RoundEven(w / z * 100));
    ui->spedCropHeight->setValue(RoundEven(h / z * 100));
    LinkCropFields(true);
    UpdateSelectionButtons();
}

void TfrmImageEditor::UpdateSelectionButtons()
{
    const bool selected = FrameVisible();
    ui->btnCropApply->setEnabled(selected);
    ui->btnBlur->setEnabled(selected);
    ui->chkCropLockRatio->setEnabled(selected);
}

void TfrmImageEditor::spedCropXChange()
{
    if (!bCropFieldsLinked)
        return;
    QRect f = FrameBounds();
    // Converted with the zoom the frame is shown at: 300 at 50% puts the frame 150 display pixels
    // in, then the queued sync clips it and writes the fields back.
    f.moveLeft(RoundEven(ui->spedCropX->value() * static_cast<long double>(dPreviousZoom) / 100) - HorzPos());
    SetFrameBounds(f);
    shpSelection->show();
    PostSyncSelection();
}

void TfrmImageEditor::spedCropYChange()
{
    if (!bCropFieldsLinked)
        return;
    QRect f = FrameBounds();
    f.moveTop(RoundEven(ui->spedCropY->value() * static_cast<long double>(dPreviousZoom) / 100) - VertPos());
    SetFrameBounds(f);
    shpSelection->show();
    PostSyncSelection();
}

void TfrmImageEditor::spedCropWidthChange()
{
    if (!bCropFieldsLinked)
        return;
    QRect f = FrameBounds();
    f.setWidth(RoundEven(ui->spedCropWidth->value() * static_cast<long double>(dPreviousZoom) / 100));
    SetFrameBounds(f);
    shpSelection->show();
    PostSyncSelection();
}

void TfrmImageEditor::spedCropHeightChange()
{
    if (!bCropFieldsLinked)
        return;
    QRect f = FrameBounds();
    f.setHeight(RoundEven(ui->spedCropHeight->value() * static_cast<long double>(dPreviousZoom) / 100));
    SetFrameBounds(f);
    shpSelection->show();
    PostSyncSelection();
}

// The frame follows a typed value once the spin box has finished with the keystroke.
void TfrmImageEditor::PostSyncSelection()
{
    QMetaObject::invokeMethod(this, &TfrmImageEditor::WMSyncSelection, Qt::QueuedConnection);
}

void TfrmImageEditor::WMSyncSelection()
{
    SyncSelection();
}

void TfrmImageEditor::chkCropLockRatioClick()
{
    // The lock keeps the ratio of the crop fields when it is clicked, not the picture's.
    dRatio = double(ui->spedCropWidth->value()) / ui->spedCropHeight->value();
}

bool TfrmImageEditor::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Wheel:
        // Only wheel events over widgets are handled; any other receiver keeps its own handling.
        if (watched->isWidgetType())
            return WheelMessageHandler(watched, static_cast<QWheelEvent*>(event));
        break;
    case QEvent::MouseButtonRelease:
        // Only a left-button release inside the label counts as a click, so dragging off the label
        // cancels it.
        if (watched == ui->lblZoom && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
            ui->lblZoom->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint())) {
            lblZoomClick();
            return true;
        }
        break;
    case QEvent::KeyPress:
        // On the picture the tools see keys first, such as the letters of a text being typed.
        if (watched == ui->imgPreview && tools->KeyPress(static_cast<QKeyEvent*>(event)))
            return true;
        // Arrow keys on any button of this dialog are swallowed, so they neither move the focus
        // nor change the radio choice.
        if (qobject_cast<QAbstractButton*>(watched) && static_cast<QWidget*>(watched)->window() == this) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down)
                return true;
        }
        break;
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}

// Over any spin box of the program the wheel moves it by exactly 1 per notice; over the picture
// it scrolls by the system's line count (sideways with Ctrl) and keeps a drawing or a drag
// anchored on the same picture point.
bool TfrmImageEditor::WheelMessageHandler(QObject* watched, QWheelEvent* event)
{
    const int delta = event->angleDelta().y();
    // Only the vertical wheel is read; a sideways-only turn is left to Qt.
    if (delta == 0)
        return false;
    const bool away = delta > 0;
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    QWidget* control = static_cast<QWidget*>(watched);
    // Walks up from the widget under the wheel to the first spin box or the picture's scroll area;
    // any other widget keeps the wheel.
    while (control && control != ui->scrlbxImage && !qobject_cast<QAbstractSpinBox*>(control))
        control = control->parentWidget();
    if (!control)
        return false;
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(control)) {
        if (!spin->isEnabled())
            return false;
        // TSpinEdit takes its value plus or minus 1; other spin boxes go one single step.
        if (auto* edit = qobject_cast<TSpinEdit*>(spin))
            edit->setValue(edit->value() + (away ? 1 : -1));
        else
            spin->stepBy(away ? 1 : -1);
        return true;
    }

    QScrollBar* horz = ui->scrlbxImage->horizontalScrollBar();
    QScrollBar* vert = ui->scrlbxImage->verticalScrollBar();
    const int oldH = horz->value(), oldV = vert->value();
    const QPoint pointer = event->globalPosition().toPoint();
    // The pointer's place in the frame before scrolling, so the frame's movement can be measured
    // afterwards.
    const QPoint oldInFrame = shpSelection->mapFromGlobal(pointer);
    // One step per system wheel line; the sideways steps are clamped to the scroll bar's range by
    // hand.
    for (int i = 0; i < QApplication::wheelScrollLines(); ++i) {
        if (!ctrl)
            vert->triggerAction(away ? QAbstractSlider::SliderSingleStepSub
                                     : QAbstractSlider::SliderSingleStepAdd);
        else if (away)
            horz->setValue(std::max(0, horz->value() - horz->singleStep()));
        else
            horz->setValue(std::min(horz->maximum(), horz->value() + horz->singleStep()));
    }
    if (bMouseDown) {
        // The frame start is in viewport coordinates, so scrolling down by 60 moves it up by 60
        // and it stays on the same picture point.
        iFromX += oldH - horz->value();
        iFromY += oldV - vert->value();
    }
    if (bMouseDownSelection) {
        // The frame scrolls with the picture, so its movement under the still pointer is added to
        // the grab point.
        const QPoint moved = shpSelection->mapFromGlobal(pointer) - oldInFrame;
        iFromSelX += moved.x();
        iFromSelY += moved.y();
    }
    ui->scrlbxImage->viewport()->update();
    return true;
}

// Neither Ok nor Cancel is the window's default button. Esc closes the window as Cancel does,
// once the user agrees to lose the marks and steps made (a text being typed takes the key first
// and drops only that text).
void TfrmImageEditor::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        // The question is asked only when there is a step to undo or a mark, so a window left
        // untouched closes at once.
        if (!HasChanges() ||
            Dialogs().Confirm(QStringLiteral("Discard the marks and the changes made to the picture?")))
            reject();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool TfrmImageEditor::HasChanges() const
{
    return history.CanUndo() || picture.Annotations.Count() > 0;
}

// Every activation brings the whole window into the work area of its screen, shrunk to fit.
void TfrmImageEditor::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    // Each time the window becomes active it is fitted again, not only when it is first shown.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        FitToScreen(this);
}

void TfrmImageEditor::showEvent(QShowEvent* event)
{
    // Sized and placed for the screen before the window manager maps it.
    FitToScreen(this);
    QDialog::showEvent(event);
}

void TfrmImageEditor::Guarded(void (TfrmImageEditor::*handler)())
{
    // Image errors show their own message and other standard exceptions their text, decoded from
    // the local 8-bit encoding. Any other exception is not caught here.
    try {
        (this->*handler)();
    } catch (const EImageError& e) {
        Dialogs().Error(e.Message());
    } catch (const std::exception& e) {
        Dialogs().Error(QString::fromLocal8Bit(e.what()));
    }
}

// ---- Commands ----

void TfrmImageEditor::Step(TInvertibleStep step)
{
    // Step records a named step and Change a function applied to the picture; both commit a text
    // being typed first and refresh through Changed.
    TBusyCursor busy;
    tools->CommitText();
    history.Apply(picture, step);
    Changed();
}

void TfrmImageEditor::Change(const std::function<void(TEditedPicture&)>& change)
{
    TBusyCursor busy;
    tools->CommitText();
    history.Change(picture, change);
    Changed();
}

// Shows the picture as the last step or undo left it.
void TfrmImageEditor::Changed()
{
    // Dropping tool state before the refresh means no tool keeps working on the picture as it was
    // before.
    tools->Reset();
    RefreshPreview();
    UpdateResizeButton();
    UpdateUndoButtons();
}

void TfrmImageEditor::Annotated()
{
    tools->Reset();
    // Only the marks from the lowest changed one are redrawn; the zoomed copy is not rebuilt.
    ui->imgPreview->AnnotationsChanged(picture.Annotations.TakeChangedFrom());
    UpdateUndoButtons();
}

void TfrmImageEditor::UpdateUndoButtons()
{
    ui->btnUndo->setEnabled(history.CanUndo());
    ui->btnRedo->setEnabled(history.CanRedo());
}

// A step on the annotations alone leaves the picture and its zoomed copy as they are.
void TfrmImageEditor::Undo()
{
    TBusyCursor busy;
    tools->CommitText();
    // The result of history.Undo chooses: true rebuilds the whole preview, false redraws only the
    // marks.
    if (history.Undo(picture))
        Changed();
    else
        Annotated();
}

void TfrmImageEditor::Redo()
{
    TBusyCursor busy;
    tools->CommitText();
    if (history.Redo(picture))
        Changed();
    else
        Annotated();
}

void TfrmImageEditor::btnRotateLeftClick()
{
    Step(TInvertibleStep::RotateLeft);
}

void TfrmImageEditor::btnRotateRightClick()
{
    Step(TInvertibleStep::RotateRight);
}

void TfrmImageEditor::btnRotate180Click()
{
    Step(TInvertibleStep::Rotate180);
}

void TfrmImageEditor::btnVerticalClick()
{
    Step(TInvertibleStep::FlipVertical);
}

void TfrmImageEditor::btnHorizontalClick()
{
    Step(TInvertibleStep::FlipHorizontal);
}

void TfrmImageEditor::btnGreyscaleClick()
{
    Change([](TEditedPicture& p) { GreyscalePng(p.Image, 255); });
}

void TfrmImageEditor::btnInvertClick()
{
    Change([](TEditedPicture& p) { InvertPng(p.Image); });
}

// Maxima and values of the resize fields for the chosen mode.
void TfrmImageEditor::SetResizeFields()
{
    const int w = pngSource.Width(), h = pngSource.Height();
    if (ui->rbPixels->isChecked()) {
        // Up to ten times each side, and at least 1 for an empty picture: a width of 800 allows up
        // to 8000.
        ui->spedWidth->setMaximum(std::max(1, 10 * w));
        ui->spedWidth->setValue(w);
        ui->spedHeight->setMaximum(std::max(1, 10 * h));
        ui->spedHeight->setValue(h);
    } else {
        // Percentage mode starts at 100 and allows up to 1000.
        ui->spedWidth->setMaximum(1000);
        ui->spedWidth->setValue(100);
        ui->spedHeight->setMaximum(1000);
        ui->spedHeight->setValue(100);
    }
}

void TfrmImageEditor::UpdateResizeFields()
{
    ui->lblOWidth->setText(QString::number(pngSource.Width()));
    ui->lblOHeight->setText(QString::number(pngSource.Height()));
    SetResizeFields();
}

void TfrmImageEditor::rbResizeOptionClick()
{
    // Unlinked while the fields are reset, so the ratio lock does not rewrite one field from the
    // other on the way.
    bWidthLinked = bHeightLinked = false;
    SetResizeFields();
    bWidthLinked = bHeightLinked = true;
    UpdateResizeButton();
}

void TfrmImageEditor::spedWidthChange()
{
    if (!bWidthLinked)
        return;
    // An 800×600 picture with the width set to 400 gives height 300. A width of 0 leaves the
    // height alone rather than dividing by it, and the qint64 product cannot overflow.
    if (ui->chkLockRatio->isChecked() && pngSource.Width() > 0) {
        bHeightLinked = false;
        if (ui->rbPixels->isChecked())
            ui->spedHeight->setValue(
                RoundEven(static_cast<long double>(qint64(pngSource.Height()) * ui->spedWidth->value()) /
                          pngSource.Width()));
        else
            ui->spedHeight->setValue(ui->spedWidth->value());
        bHeightLinked = true;
    }
    UpdateResizeButton();
}

void TfrmImageEditor::spedHeightChange()
{
    if (!bHeightLinked)
        return;
    if (ui->chkLockRatio->isChecked() && pngSource.Height() > 0) {
        bWidthLinked = false;
        if (ui->rbPixels->isChecked())
            ui->spedWidth->setValue(
                RoundEven(static_cast<long double>(qint64(pngSource.Width()) * ui->spedHeight->value()) /
                          pngSource.Height()));
        else
            ui->spedWidth->setValue(ui->spedHeight->value());
        bWidthLinked = true;
    }
    UpdateResizeButton();
}

void TfrmImageEditor::chkLockRatioClick()
{
    // Checking the lock brings the height in line with the width at once.
    spedWidthChange();
}

void TfrmImageEditor::UpdateResizeButton()
{
    const int sw = ui->spedWidth->value(), sh = ui->spedHeight->value();
    // Apply is enabled only when the fields ask for a size other than the current one (or other
    // than 100%).
    if (ui->rbPixels->isChecked())
        ui->btnResizeApply->setEnabled(sw != pngSource.Width() || sh != pngSource.Height());
    else
        ui->btnResizeApply->setEnabled(sw != 100 || sh != 100);
}

void TfrmImageEditor::btnResizeApplyClick()
{
    int w = ui->spedWidth->value(), h = ui->spedHeight->value();
    if (ui->rbPercentage->isChecked()) {
        // A small percentage of a small picture never asks for a side of 0 pixels.
        w = std::max(1, RoundEven(static_cast<long double>(qint64(pngSource.Width()) * w) / 100));
        h = std::max(1, RoundEven(static_cast<long double>(qint64(pngSource.Height()) * h) / 100));
    }
    Change([w, h](TEditedPicture& p) { TImageHelper::SmoothResize(p.Image, w, h); });
}

void TfrmImageEditor::btnCropApplyClick()
{
    const QRect r(ui->spedCropX->value(), ui->spedCropY->value(), ui->spedCropWidth->value(),
                  ui->spedCropHeight->value());
    // The crop uses the fields, which hold picture pixels, and not the frame in display pixels.
    Change([r](TEditedPicture& p) { TImageHelper::Crop(p.Image, r); });
    if (host.Beep)
        host.Beep();
    // The frame is hidden after the crop, and the crop, blur and lock controls are disabled with
    // it.
    shpSelection->hide();
    UpdateSelectionButtons();
}

// Only the pixels inside the rectangle take part; its colours change, the alpha plane does not.
void TfrmImageEditor::btnBlurClick()
{
    const QRect r(ui->spedCropX->value(), ui->spedCropY->value(), ui->spedCropWidth->value(),
                  ui->spedCropHeight->value());
    // Like the crop, the blur uses the rectangle of the fields in picture pixels.
    Change([r](TEditedPicture& p) { TImageHelper::BlurRect(p.Image, r); });
    shpSelection->hide();
    UpdateSelectionButtons();
}

void TfrmImageEditor::btnTransparencyClick()
{
    const int value = ui->spedTransparency->value();
    Change([value](TEditedPicture& p) {
        ApplyPngAlpha(p.Image, uint8_t(value));
        // Transparent becomes true once any value other than 255 is applied, and this step never
        // clears it.
        p.Transparent = p.Transparent || value != 255;
    });
}
