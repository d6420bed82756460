/*
 * Drives the image editor dialog through its own controls, found by object name, as a user would:
 * button clicks, typed keys, and mouse drags and wheel notices sent straight to the preview view.
 * Each test then checks the spin boxes, the selection frame, the working picture from Source, the
 * annotation list and the undo history. QtTest runs init before every test function and every data
 * row, giving a fresh editor under a US English locale; cleanup deletes it. Pictures come from
 * seeded random pixels, so a step and its reverse can be compared byte for byte with the kept
 * original.
 */
#include "editor/fImageEditor.h"
#include "editor/uImageView.h"
#include "i18n/uGettextTranslator.h"
#include "tests/support/uRecordingDialogs.h"
#include "widgets/uMyShape.h"
#include "widgets/uSpinEdit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

namespace {
// A truecolour picture of random pixels (with a random alpha plane when asked).
TPngImage RandomPng(int w, int h, bool alpha, quint32 seed = 1)
{
    // The colour plane holds three bytes per pixel even when alpha is asked, because the tests
    // below index colour rows at 3 * x; alpha lives in its own plane, read through AlphaScanline.
    TPngImage png(alpha ? TPngImage::COLOR_RGBALPHA : TPngImage::COLOR_RGB, 8, w, h);
    // A fixed seed makes every call with the same arguments yield the same pixels, so a failing
    // comparison reproduces on each run; Open always uses the default seed of 1.
    QRandomGenerator rng(seed);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = png.Scanline(y);
        // Every byte of the colour row up to RowBytes gets a value, which is the same span that
        // SamePixels compares with memcmp.
        for (qsizetype i = 0; i < png.RowBytes(); ++i)
            row[i] = uint8_t(rng.bounded(256));
        // The alpha bytes are drawn from the same generator after each colour row, so the colour
        // values of later rows depend on whether alpha was asked.
        if (alpha)
            for (int x = 0; x < w; ++x)
                png.AlphaScanline(y)[x] = uint8_t(rng.bounded(256));
    }
    return png;
}

// Gives true only when width, height, colour type and every compared byte agree; with a mismatch
// of size or type it returns before reading any row.
bool SamePixels(const TPngImage& a, const TPngImage& b)
{
    // The colour type is part of the match, so an RGB picture and an RGBA picture with equal
    // colour bytes still count as different.
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.ColorType() != b.ColorType())
        return false;
    for (int y = 0; y < a.Height(); ++y) {
        if (memcmp(a.Scanline(y), b.Scanline(y), size_t(a.RowBytes())) != 0)
            return false;
        // The alpha plane has one byte per pixel, hence Width bytes per row rather than RowBytes.
        if (a.HasAlpha() && memcmp(a.AlphaScanline(y), b.AlphaScanline(y), size_t(a.Width())) != 0)
            return false;
    }
    return true;
}

// Sends one mouse event to a widget, as the window system would deliver it.
void Mouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button = Qt::LeftButton)
{
    // A release reports no button still held; a press or a move reports the given button as held,
    // so a move sent between a press and a release is seen as a drag rather than a hover.
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    // A move changes no button state, so its button argument is NoButton; the global position is
    // derived from the local one so handlers that read either agree.
    QMouseEvent e(type, QPointF(pos), QPointF(w->mapToGlobal(pos)),
                  type == QEvent::MouseMove ? Qt::NoButton : button, held, Qt::NoModifier);
    // sendEvent delivers synchronously, so the test can inspect the editor on the very next line
    // without running the event loop.
    QApplication::sendEvent(w, &e);
}

// One wheel notice over a widget (delta in eighths of a degree, 120 per notch).
bool Wheel(QWidget* w, int delta, Qt::KeyboardModifiers mods = Qt::NoModifier, QPoint pos = QPoint(5, 5))
{
    // Only the vertical angle delta is set, with no pixel delta and no scroll phase; horizontal
    // scrolling in these tests comes from the Control modifier, not from an x delta.
    QWheelEvent e(QPointF(pos), QPointF(w->mapToGlobal(pos)), QPoint(), QPoint(0, delta), Qt::NoButton, mods,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
    // Reports whether the receiver accepted the notice; tests verify it where the editor must take
    // the wheel itself rather than let it pass to a parent.
    return e.isAccepted();
}
} // namespace

// Each private slot is a QtTest function, and each one ending in _data feeds rows to the slot of
// the same name without that suffix; the private members are helpers that open pictures, find
// controls and synthesize input on the editor held in editor.
class TestImageEditor : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void Texts_data();
    void Texts();
    void CropFieldsStart();
    void OpeningZoom_data();
    void OpeningZoom();
    void ZoomLabelClickScalesFrame();
    void ZoomTooLargeToShow();
    void DrawnRectangle_data();
    void DrawnRectangle();
    void CropLock();
    void TypedCropWidth();
    void ResizePixels_data();
    void ResizePixels();
    void ResizePercentage();
    void TypedNumbersOutsideTheBounds_data();
    void TypedNumbersOutsideTheBounds();
    void RatioLockToggle();
    void RotateLeftThenRight_data();
    void RotateLeftThenRight();
    void Flips();
    void CropByButtonAndDoubleClick();
    void BlurOnlyInsideAndKeepsAlpha();
    void Transparency();
    void ColoursAndGreyscale();
    void PaletteGifOpensTruecolour();
    void WheelOverSpinBoxes();
    void WheelOverPicture();
    void KeysStayWithFocusedControl();
    void UndoAndRedo();
    void ToolTexts_data();
    void ToolTexts();
    void DrawAtEveryZoom_data();
    void DrawAtEveryZoom();
    void SelectMoveResizeNudgeDelete();
    void TextTypedAndEdited();
    void KeysChooseToolsOutsideFields();
    void StyleComesAndGoesWithTheEditor();
    void OkDrawsTheMarksIn();
    void PictureStepFlattensAndUndoBringsMarksBack();
    void ToolBarInFrench();
    void EscapeClosesAsCancel_data();
    void EscapeClosesAsCancel();
    void EscapeInATextDropsOnlyTheText();
    void RedactAndHighlighterColoursOfTheirOwn();
    void ManyMarksLieInTheLayer();
    void TakeImageHandsThePictureOver();

private:
    // An editor shown (offscreen) with a picture of the given size.
    void Open(int w, int h, bool alpha = false);
    void Open(const TGraphic& graphic);
    // A reference into the editor's current annotation list, read right after the action under
    // test; i must be below Annotations().Count().
    const TAnnotation& Mark(int i) { return editor->Annotations().Items()[i]; }
    // Press, release, double-click, release is the sequence Qt delivers for a real double click,
    // so a handler that reacts to the first press still sees it before the double-click event
    // arrives.
    void DoubleClickAt(QPoint pos)
    {
        Mouse(View(), QEvent::MouseButtonPress, pos);
        Mouse(View(), QEvent::MouseButtonRelease, pos);
        Mouse(View(), QEvent::MouseButtonDblClick, pos);
        Mouse(View(), QEvent::MouseButtonRelease, pos);
    }
    // Searches all descendants by object name; it yields null when no child has that name or when
    // the child is not a T, so a renamed control shows up as a null pointer at its first use.
    template <class T> T* Child(const char* name) { return editor->findChild<T*>(QLatin1String(name)); }
    TImageView* View() { return Child<TImageView>("imgPreview"); }
    // Found by type rather than by name: the first TMyShape under the editor, which the tests
    // treat as the selection frame.
    TMyShape* Frame() { return editor->findChild<TMyShape*>(); }
    // The crop fields read as a rectangle in picture pixels, unlike the frame's bounds, which are
    // in view pixels; at 200 % a frame at (20, 20) sized 40 × 40 reads (10, 10, 20, 20) here.
    QRect Crop()
    {
        return QRect(Child<QSpinBox>("spedCropX")->value(), Child<QSpinBox>("spedCropY")->value(),
                     Child<QSpinBox>("spedCropWidth")->value(), Child<QSpinBox>("spedCropHeight")->value());
    }
    // The middle move gives the handler an intermediate position, using integer division; a call
    // with from equal to to is how the tests click with a tool such as Text or Step number.
    void Draw(QPoint from, QPoint to)
    {
        Mouse(View(), QEvent::MouseButtonPress, from);
        Mouse(View(), QEvent::MouseMove, (from + to) / 2);
        Mouse(View(), QEvent::MouseMove, to);
        Mouse(View(), QEvent::MouseButtonRelease, to);
    }
    // Focus and select-all come first so the typed digits replace the old value instead of being
    // appended to it; processing events afterwards lets anything the editor posted in reaction run
    // before the test reads the fields.
    void Type(const char* field, const QString& text)
    {
        auto* spin = Child<QSpinBox>(field);
        spin->setFocus();
        spin->selectAll();
        QTest::keyClicks(spin, text);
        QCoreApplication::processEvents();
    }

    // Result files go to a folder of the test's own.
    TEditorHost Host()
    {
        TEditorHost host;
        // Each call returns a new path in the test's temporary folder, numbered by the shared
        // counter files; the counter is never reset in init, so names keep increasing across tests
        // and never repeat within one run.
        host.NewTempName = [this] { return temp.filePath(QString::number(++files)); };
        return host;
    }

    // Created in init and deleted in cleanup; tests that need a different host or language delete
    // it and assign a new editor, so cleanup still deletes whatever editor is current.
    TfrmImageEditor* editor = nullptr;
    // The last random picture Open built, kept so steps and their undo can be compared against it
    // byte for byte.
    TPngImage original;
    // The folder that Host's file names and the extracted translation catalogues go into.
    QTemporaryDir temp;
    int files = 0;
};

void TestImageEditor::init()
{
    // The locale is fixed before the editor is built, so numbers such as "12.5 %" use a period;
    // the French row of OpeningZoom changes it, and the next init sets it back.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    editor = new TfrmImageEditor(nullptr, Host());
}

void TestImageEditor::cleanup()
{
    // Restores a wheel step of three lines, since WheelOverPicture lowers it to one; cleanup also
    // runs after a test that failed midway.
    QApplication::setWheelScrollLines(3);
    // Deleting a null pointer is harmless, which matters after WheelOverSpinBoxes has already
    // deleted the editor and cleared the pointer.
    delete editor;
    editor = nullptr;
}

void TestImageEditor::Open(int w, int h, bool alpha)
{
    original = RandomPng(w, h, alpha);
    Open(TGraphic(original));
}

void TestImageEditor::Open(const TGraphic& graphic)
{
    // The picture is set before the window is shown; OpeningZoom shows that SetImage alone sets
    // the slider, the label and the view's size.
    editor->SetImage(graphic);
    editor->show();
    editor->activateWindow();
    // Waiting for activation ensures the editor's widgets can take keyboard focus, so later key
    // clicks reach them.
    QVERIFY(QTest::qWaitForWindowActive(editor));
}

// Columns: the control's object name and its expected caption. A doubled ampersand stands for one
// literal ampersand, since a single one marks a mnemonic in Qt; rows tagged "hint" are checked
// against the tooltip instead, which is why btnTransparency appears twice.
void TestImageEditor::Texts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::newRow("window") << "frmImageEditor"
                            << "Image editor";
    QTest::newRow("gbZoom") << "gbZoom"
                            << "Zoom";
    QTest::newRow("gbRotate") << "gbRotate"
                              << "Rotate";
    QTest::newRow("gbFlip") << "gbFlip"
                            << "Flip";
    QTest::newRow("gbColors") << "gbColors"
                              << "Colors";
    QTest::newRow("gbResize") << "gbResize"
                              << "Resize";
    QTest::newRow("gbCrop") << "gbCrop"
                            << "Crop && Blur";
    QTest::newRow("gbTransparency") << "gbTransparency"
                                    << "Transparency";
    QTest::newRow("btnRotateLeft") << "btnRotateLeft"
                                   << "Left";
    QTest::newRow("btnRotateRight") << "btnRotateRight"
                                    << "Right";
    QTest::newRow("btnRotate180") << "btnRotate180"
                                  << "180°";
    QTest::newRow("btnHorizontal") << "btnHorizontal"
                                   << "Horizontal";
    QTest::newRow("btnVertical") << "btnVertical"
                                 << "Vertical";
    QTest::newRow("btnGreyscale") << "btnGreyscale"
                                  << "Greyscale";
    QTest::newRow("btnInvert") << "btnInvert"
                               << "Invert";
    QTest::newRow("rbPixels") << "rbPixels"
                              << "By Pixels";
    QTest::newRow("rbPercentage") << "rbPercentage"
                                  << "By Percentage";
    QTest::newRow("chkLockRatio") << "chkLockRatio"
                                  << "Lock aspect ratio";
    QTest::newRow("btnResizeApply") << "btnResizeApply"
                                    << "Resize";
    QTest::newRow("chkCropLockRatio") << "chkCropLockRatio"
                                      << "Lock aspect ratio";
    QTest::newRow("btnCropApply") << "btnCropApply"
                                  << "Crop";
    QTest::newRow("btnBlur") << "btnBlur"
                             << "Blur";
    QTest::newRow("btnTransparency") << "btnTransparency"
                                     << "Transparency";
    QTest::newRow("btnOk") << "btnOk"
                           << "Ok";
    QTest::newRow("btnCancel") << "btnCancel"
                               << "Cancel";
    QTest::newRow("lblZoom hint") << "lblZoom"
                                  << "Zoom level\nClick to set 100 %";
    QTest::newRow("spedTransparency hint") << "spedTransparency"
                                           << "  0: Fully transparent\n255: Not transparent";
    QTest::newRow("btnTransparency hint") << "btnTransparency"
                                          << "If transparency is applied,\nimage format will be PNG";
    QTest::newRow("btnUndo hint") << "btnUndo"
                                  << "Undo (Ctrl+Z)";
    QTest::newRow("btnRedo hint") << "btnRedo"
                                  << "Redo (Ctrl+Y)";
}

// Captions (the text, the title or, for a hint row, the tooltip) of the controls by their names.
void TestImageEditor::Texts()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    // findChild searches only descendants, never the object itself, so the window's own row takes
    // the editor directly.
    QObject* o = name == QLatin1String("frmImageEditor") ? editor : editor->findChild<QObject*>(name);
    QVERIFY(o);
    const bool hint = QString::fromLatin1(QTest::currentDataTag()).endsWith(QLatin1String("hint"));
    // property returns an invalid QVariant when the object lacks that property, so the chain takes
    // text for buttons, checkboxes and labels, title for group boxes, and windowTitle for the
    // window.
    QString shown = hint ? o->property("toolTip").toString()
                         : (o->property("text").isValid()    ? o->property("text").toString()
                            : o->property("title").isValid() ? o->property("title").toString()
                                                             : o->property("windowTitle").toString());
    QCOMPARE(shown, text);
    // The selection frame's hint and the buttons that need a selection start disabled.
    QCOMPARE(Frame()->toolTip(), QStringLiteral("Double-click to crop this area"));
    QVERIFY(!Child<QAbstractButton>("btnCropApply")->isEnabled());
}

// The crop fields start at 1, 1, 0, 0, and opening a picture sets their maxima without
// touching their values (a width of 0 below its minimum of 1 stays until a selection or the
// user changes it); an arrow step brings a value within the bounds.
void TestImageEditor::CropFieldsStart()
{
    // A fresh editor with no picture yet.
    QCOMPARE(Crop(), QRect(1, 1, 0, 0));
    Open(400, 300);
    QCOMPARE(Crop(), QRect(1, 1, 0, 0));
    // Checking the text as well as the value shows that the out-of-range 0 is what the user
    // actually sees in the field.
    QCOMPARE(Child<QSpinBox>("spedCropWidth")->text(), QStringLiteral("0"));
    const auto* width = Child<TSpinEdit>("spedCropWidth");
    QCOMPARE(width->minimum(), 1);
    QCOMPARE(width->maximum(), 400);
    QCOMPARE(Child<TSpinEdit>("spedCropHeight")->maximum(), 300);
    QVERIFY(!Frame()->isVisible());
    Child<QSpinBox>("spedCropHeight")->stepBy(-1);
    QCOMPARE(Child<QSpinBox>("spedCropHeight")->value(), 1);
    Draw(QPoint(20, 20), QPoint(60, 60)); // at 200 %
    // The drag spans 40 × 40 view pixels from (20, 20); halved for the 200 % zoom, that gives (10,
    // 10, 20, 20).
    QCOMPARE(Crop(), QRect(10, 10, 20, 20));
}

void TestImageEditor::OpeningZoom_data()
{
    // Columns: picture width, whether to switch to the French locale, the expected slider
    // position, and the expected label. Positions seen here map 0 to 12.5 %, 1 to 25 %, 2 to 50 %,
    // 3 to 75 %, 4 to 100 %, 7 to 600 % and 8 to 800 %; the 120 and 121 rows mark where 800 %
    // gives way.
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("french");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("label");
    QTest::newRow("100 wide") << 100 << false << 8 << "800 %";
    QTest::newRow("120 wide") << 120 << false << 8 << "800 %";
    QTest::newRow("121 wide") << 121 << false << 7 << "600 %";
    QTest::newRow("800 wide") << 800 << false << 4 << "100 %";
    QTest::newRow("1330 wide") << 1330 << false << 3 << "75 %";
    QTest::newRow("1920 wide") << 1920 << false << 2 << "50 %";
    QTest::newRow("4000 wide") << 4000 << false << 1 << "25 %";
    QTest::newRow("5000 wide, English") << 5000 << false << 0 << "12.5 %";
    QTest::newRow("5000 wide, French") << 5000 << true << 0 << "12,5 %";
}

// The zoom that shows the picture between 500 and 1000 pixels wide; the label in the user's locale.
void TestImageEditor::OpeningZoom()
{
    QFETCH(int, width);
    QFETCH(bool, french);
    QFETCH(int, position);
    QFETCH(QString, label);
    if (french)
        QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    auto* zoom = Child<QSlider>("trckbrZoom");
    // The rows vary only the width; the window is never shown here.
    editor->SetImage(TGraphic(QImage(width, 3, QImage::Format_RGB32)));
    QCOMPARE(zoom->value(), position);
    QCOMPARE(Child<QLabel>("lblZoom")->text(), label);
    QCOMPARE(zoom->toolTip(), QStringLiteral("Zoom: ") + label);
    const double z = editor->CurrentZoom();
    // The view's width is the zoom times the picture width over 100, rounded: 5000 at 12.5 % gives
    // 625, and 1330 at 75 % gives 997.5, rounded to 998.
    QCOMPARE(View()->width(), qRound(z * width / 100));
}

void TestImageEditor::ZoomLabelClickScalesFrame()
{
    // At 200 %, the drag from (40, 20) to (140, 100) covers view (40, 20, 100, 80), which is
    // picture (20, 10, 50, 40).
    Open(400, 300); // 200 %
    Draw(QPoint(40, 20), QPoint(140, 100));
    QCOMPARE(Frame()->Bounds(), QRect(40, 20, 100, 80));
    // Clicking the label selects position 4 (100 %), so view pixels equal picture pixels and the
    // frame's bounds now match the crop fields.
    QTest::mouseClick(Child<QLabel>("lblZoom"), Qt::LeftButton);
    QCOMPARE(Child<QSlider>("trckbrZoom")->value(), 4);
    QCOMPARE(View()->width(), 400);
    QCOMPARE(Frame()->Bounds(), QRect(20, 10, 50, 40));
    QCOMPARE(Crop(), QRect(20, 10, 50, 40));
}

// A zoom too large to show is refused with a message; the trackbar stays at the zoom shown.
void TestImageEditor::ZoomTooLargeToShow()
{
    // 4000 × 3000 opens at 25 %, so the view is 1000 pixels wide.
    QImage big(4000, 3000, QImage::Format_RGB32);
    big.fill(Qt::gray);
    Open(TGraphic(big)); // 25 %
    // A 100 × 50 view drag at 25 % is 400 × 200 picture pixels starting at (400, 400), as the crop
    // check below shows.
    Draw(QPoint(100, 100), QPoint(200, 150));
    TRecordingDialogs dialogs;
    // setValue emits valueChanged just as a user's slider move would; 800 % of 4000 would make the
    // view 32000 pixels wide.
    Child<QSlider>("trckbrZoom")->setValue(8);
    QCOMPARE(dialogs.errors.size(), 1);
    QCOMPARE(Child<QSlider>("trckbrZoom")->value(), 1);
    QCOMPARE(Child<QLabel>("lblZoom")->text(), QStringLiteral("25 %"));
    QCOMPARE(View()->width(), 1000);
    QCOMPARE(Crop(), QRect(400, 400, 400, 200));
    Child<QSlider>("trckbrZoom")->setValue(2);
    // Position 2 is 50 %, so the picture rectangle (400, 400, 400, 200) becomes view (200, 200,
    // 200, 100).
    QCOMPARE(Frame()->Bounds(), QRect(200, 200, 200, 100));
}

void TestImageEditor::DrawnRectangle_data()
{
    // Columns: drag start and end in view pixels, the expected frame in view pixels, and the crop
    // in picture pixels, which is half the frame at 200 %.
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<QRect>("frame");
    QTest::addColumn<QRect>("crop");
    // 400 × 300 at 200 %: the display is 800 × 600.
    QTest::newRow("left to right") << QPoint(100, 60) << QPoint(150, 100) << QRect(100, 60, 50, 40)
                                   << QRect(50, 30, 25, 20);
    // The frame is normalized, so a drag in any direction over the same two corners yields the
    // same rectangle.
    QTest::newRow("right to left") << QPoint(150, 100) << QPoint(100, 60) << QRect(100, 60, 50, 40)
                                   << QRect(50, 30, 25, 20);
    QTest::newRow("bottom left to top right")
        << QPoint(100, 100) << QPoint(150, 60) << QRect(100, 60, 50, 40) << QRect(50, 30, 25, 20);
    // The end (950, 720) lies outside the 800 × 600 view, so the frame is clipped to 100 × 100 at
    // the view's edge.
    QTest::newRow("past the bottom right")
        << QPoint(700, 500) << QPoint(950, 720) << QRect(700, 500, 100, 100) << QRect(350, 250, 50, 50);
    // A drag past the origin is clipped at 0, so the start point becomes the far corner.
    QTest::newRow("past the top left")
        << QPoint(60, 40) << QPoint(-30, -20) << QRect(0, 0, 60, 40) << QRect(0, 0, 30, 20);
}

void TestImageEditor::DrawnRectangle()
{
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    QFETCH(QRect, frame);
    QFETCH(QRect, crop);
    Open(400, 300);
    QVERIFY(!Child<QAbstractButton>("btnCropApply")->isEnabled());
    Draw(from, to);
    QVERIFY(!Frame()->isHidden());
    QCOMPARE(Frame()->Bounds(), frame);
    QCOMPARE(Crop(), crop);
    QVERIFY(Child<QAbstractButton>("btnCropApply")->isEnabled());
    QVERIFY(Child<QAbstractButton>("btnBlur")->isEnabled());
    QVERIFY(Child<QCheckBox>("chkCropLockRatio")->isEnabled());

    // A right click hides it and disables what needs a selection.
    Mouse(View(), QEvent::MouseButtonPress, QPoint(5, 5), Qt::RightButton);
    Mouse(View(), QEvent::MouseButtonRelease, QPoint(5, 5), Qt::RightButton);
    QVERIFY(Frame()->isHidden());
    QVERIFY(!Child<QAbstractButton>("btnCropApply")->isEnabled());
    QVERIFY(!Child<QCheckBox>("chkCropLockRatio")->isEnabled());
}

// Locked at the ratio of the selection when it is checked (here the picture's 4:3).
void TestImageEditor::CropLock()
{
    Open(400, 300);
    // This first drag sets the selection's proportions to 80:60, that is 4:3, before the lock is
    // checked.
    Draw(QPoint(0, 0), QPoint(80, 60));
    Child<QCheckBox>("chkCropLockRatio")->click();
    QVERIFY(Child<QCheckBox>("chkCropLockRatio")->isChecked());
    Draw(QPoint(100, 100), QPoint(300, 150));
    // The drag is 200 × 50; the locked ratio turns the 200 width into 200 × 3 / 4 = 150 in height.
    QCOMPARE(Frame()->Bounds(), QRect(100, 100, 200, 150));
    // Fewer than 150 pixels below its top: the width follows the height.
    Draw(QPoint(100, 500), QPoint(300, 550));
    // A 200 width would need 150 in height but the view ends at 600, leaving only 100; the dragged
    // height of 50 is kept and the width becomes 50 × 4 / 3 = 66.7, rounded to 67.
    QCOMPARE(Frame()->Bounds(), QRect(100, 500, 67, 50));
}

void TestImageEditor::TypedCropWidth()
{
    Open(400, 300); // 200 %
    Draw(QPoint(20, 20), QPoint(60, 60));
    // Setting the picture width to 30 doubles to 60 view pixels; the height stays at 20 picture
    // pixels, or 40 in the view.
    Type("spedCropWidth", QStringLiteral("30"));
    QCOMPARE(Frame()->Bounds(), QRect(20, 20, 60, 40));
    QCOMPARE(Child<QSpinBox>("spedCropWidth")->value(), 30);
    // Beyond the picture's right edge it is clipped once the field has taken the keystroke.
    Type("spedCropX", QStringLiteral("300"));
    QCOMPARE(Frame()->Bounds().left(), 600);
    // From x = 300 a width of 200 would reach 500 on a 400-pixel picture, so it is cut to 100
    // picture pixels, shown as 200 view pixels.
    Type("spedCropWidth", QStringLiteral("200"));
    QCOMPARE(Frame()->Bounds(), QRect(600, 20, 200, 40));
    QCOMPARE(Crop(), QRect(300, 10, 100, 20));
}

void TestImageEditor::ResizePixels_data()
{
    QTest::addColumn<int>("zoomPosition");
    // -1 leaves the opening zoom (200 %) in place; the other rows move the slider first, since
    // resizing must not depend on the zoom.
    QTest::newRow("opening zoom") << -1;
    QTest::newRow("25 %") << 1;
    QTest::newRow("800 %") << 8;
}

void TestImageEditor::ResizePixels()
{
    QFETCH(int, zoomPosition);
    Open(400, 300);
    if (zoomPosition >= 0)
        Child<QSlider>("trckbrZoom")->setValue(zoomPosition);
    auto* w = Child<QSpinBox>("spedWidth");
    auto* h = Child<QSpinBox>("spedHeight");
    auto* apply = Child<QAbstractButton>("btnResizeApply");
    QCOMPARE(Child<QLabel>("lblOWidth")->text(), QStringLiteral("400"));
    QCOMPARE(Child<QLabel>("lblOHeight")->text(), QStringLiteral("300"));
    QCOMPARE(w->value(), 400);
    QCOMPARE(h->value(), 300);
    // The maxima are ten times the current size: 4000 for 400, and 2000 after the picture becomes
    // 200 wide.
    QCOMPARE(w->maximum(), 4000);
    QCOMPARE(h->maximum(), 3000);
    // Apply stays disabled while the fields still equal the picture's current size.
    QVERIFY(!apply->isEnabled());
    Type("spedWidth", QStringLiteral("200"));
    // The ratio lock is on by default, so a width of 200 gives 300 × 200 / 400 = 150.
    QCOMPARE(h->value(), 150);
    QVERIFY(apply->isEnabled());
    apply->click();
    QCOMPARE(editor->Source().Width(), 200);
    QCOMPARE(editor->Source().Height(), 150);
    QCOMPARE(w->value(), 200);
    QCOMPARE(w->maximum(), 2000);
    QVERIFY(!apply->isEnabled());
}

void TestImageEditor::TypedNumbersOutsideTheBounds_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("value");
    QTest::newRow("width above the maximum") << "spedWidth"
                                             << "5000" << 4000;
    QTest::newRow("width zero") << "spedWidth"
                                << "0" << 1;
    QTest::newRow("transparency above 255") << "spedTransparency"
                                            << "300" << 255;
    QTest::newRow("crop x negative") << "spedCropX"
                                     << "-5" << 0;
}

// A number typed beyond a field's bounds becomes the nearer bound when the field is left; no
// key is dropped on the way (typing 5000 where 4000 is the most never gives 500).
void TestImageEditor::TypedNumbersOutsideTheBounds()
{
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(int, value);
    Open(400, 300);
    // The field is looked up before typing so its value can be read after focus moves away.
    auto* spin = Child<QSpinBox>(field.toLatin1().constData());
    Type(field.toLatin1().constData(), typed);
    // Moving focus to the height field makes the typed field lose focus, which is when its value
    // is brought within bounds; no row uses spedHeight as the field under test.
    Child<QSpinBox>("spedHeight")->setFocus(); // leaves the field
    QCoreApplication::processEvents();
    QCOMPARE(spin->value(), value);
}

void TestImageEditor::ResizePercentage()
{
    // An odd size makes 50 % land on halves: 200.5 and 150.5.
    Open(401, 301);
    // In percentage mode the fields show 100 for the current size, with 1000 as the maximum.
    Child<QRadioButton>("rbPercentage")->click();
    auto* w = Child<QSpinBox>("spedWidth");
    QCOMPARE(w->value(), 100);
    QCOMPARE(w->maximum(), 1000);
    QVERIFY(!Child<QAbstractButton>("btnResizeApply")->isEnabled());
    Type("spedWidth", QStringLiteral("50"));
    QCOMPARE(Child<QSpinBox>("spedHeight")->value(), 50);
    Child<QAbstractButton>("btnResizeApply")->click();
    QCOMPARE(editor->Source().Width(), 200); // 200.5 and 150.5 go to the even neighbour
    QCOMPARE(editor->Source().Height(), 150);
    // After applying, the new size is the new 100 %.
    QCOMPARE(w->value(), 100);

    // 1 % of a picture 40 pixels wide still leaves one pixel.
    editor->SetImage(TGraphic(QImage(40, 30, QImage::Format_RGB32)));
    // 1 % of 40 × 30 is 0.4 × 0.3, yet each side keeps at least one pixel.
    Type("spedWidth", QStringLiteral("1"));
    Child<QAbstractButton>("btnResizeApply")->click();
    QCOMPARE(editor->Source().Width(), 1);
    QCOMPARE(editor->Source().Height(), 1);
}

void TestImageEditor::RatioLockToggle()
{
    Open(400, 300);
    auto* lock = Child<QCheckBox>("chkLockRatio");
    // The ratio lock starts checked, so this click unchecks it.
    lock->click();
    QVERIFY(!lock->isChecked());
    Type("spedWidth", QStringLiteral("100"));
    // Unlocked, a new height leaves the width alone.
    Type("spedHeight", QStringLiteral("290"));
    QCOMPARE(Child<QSpinBox>("spedWidth")->value(), 100);
    // Relocking recomputes the height from the width at the picture's own 4:3 proportions (100 × 3
    // / 4 = 75), not from the 100:290 just typed.
    lock->click();
    QCOMPARE(Child<QSpinBox>("spedHeight")->value(), 75);
}

void TestImageEditor::RotateLeftThenRight_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("alpha");
    // The rows mix even and odd sides, alpha and no alpha, and the smallest possible picture.
    QTest::newRow("640 × 480") << QSize(640, 480) << false;
    QTest::newRow("641 × 479 with alpha") << QSize(641, 479) << true;
    QTest::newRow("1 × 1") << QSize(1, 1) << false;
    QTest::newRow("3 × 7 with alpha") << QSize(3, 7) << true;
}

void TestImageEditor::RotateLeftThenRight()
{
    QFETCH(QSize, size);
    QFETCH(bool, alpha);
    Open(size.width(), size.height(), alpha);
    Child<QAbstractButton>("btnRotateLeft")->click();
    // After a left turn the width equals the old height, and the resize field follows it.
    QCOMPARE(editor->Source().Width(), size.height());
    QCOMPARE(Child<QSpinBox>("spedWidth")->value(), size.height());
    Child<QAbstractButton>("btnRotateRight")->click();
    // A turn left then right must restore every colour byte and every alpha byte exactly.
    QVERIFY(SamePixels(editor->Source(), original));
}

void TestImageEditor::Flips()
{
    // Three rows of an odd width, 641, so the middle column maps to itself under a horizontal
    // flip.
    Open(641, 3, true);
    Child<QAbstractButton>("btnHorizontal")->click();
    // s stays bound to the object that Source returns, so after later clicks it shows the current
    // picture.
    const TPngImage& s = editor->Source();
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 641; ++x) {
            // A horizontal flip maps column x to 640 - x; each pixel is three colour bytes.
            QCOMPARE(memcmp(s.Scanline(y) + 3 * x, original.Scanline(y) + 3 * (640 - x), 3), 0);
            QCOMPARE(s.AlphaScanline(y)[x], original.AlphaScanline(y)[640 - x]);
        }
    // A second horizontal flip restores the original before the vertical one is checked on its
    // own.
    Child<QAbstractButton>("btnHorizontal")->click();
    Child<QAbstractButton>("btnVertical")->click();
    for (int y = 0; y < 3; ++y) {
        // A vertical flip maps row y to 2 - y on a three-row picture.
        QCOMPARE(memcmp(s.Scanline(y), original.Scanline(2 - y), size_t(s.RowBytes())), 0);
        QCOMPARE(memcmp(s.AlphaScanline(y), original.AlphaScanline(2 - y), 641), 0);
    }
}

void TestImageEditor::CropByButtonAndDoubleClick()
{
    Open(400, 300, true); // 200 %
    // At 200 %, the view drag (20, 40) to (120, 100) is picture (10, 20), sized 50 × 30.
    Draw(QPoint(20, 40), QPoint(120, 100));
    Child<QAbstractButton>("btnCropApply")->click();
    const TPngImage& s = editor->Source();
    QCOMPARE(s.Width(), 50);
    QCOMPARE(s.Height(), 30);
    for (int y = 0; y < 30; ++y) {
        // Row y of the result is row 20 + y of the original, starting at column 10, so 30 bytes in
        // and 150 bytes (50 pixels) long.
        QCOMPARE(memcmp(s.Scanline(y), original.Scanline(20 + y) + 3 * 10, 150), 0);
        QCOMPARE(memcmp(s.AlphaScanline(y), original.AlphaScanline(20 + y) + 10, 50), 0);
    }
    QVERIFY(Frame()->isHidden());
    QVERIFY(!Child<QAbstractButton>("btnCropApply")->isEnabled());
    QVERIFY(!Child<QAbstractButton>("btnBlur")->isEnabled());
    // The crop maxima follow the new 50 × 30 picture.
    QCOMPARE(Child<QSpinBox>("spedCropX")->maximum(), 50);
    QCOMPARE(Child<QSpinBox>("spedCropHeight")->maximum(), 30);

    // Double-clicking the frame crops too (the zoom stays at 200 %).
    Draw(QPoint(20, 20), QPoint(40, 60));
    // The double click is sent to the frame widget, at a point inside it in the frame's own
    // coordinates.
    QTest::mouseDClick(Frame(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    QCOMPARE(s.Width(), 10);
    QCOMPARE(s.Height(), 20);
    // The cropped picture came from original row 20 and column 10, so its (10, 10) is original row
    // 30, column 20, that is 60 bytes in; 30 bytes cover the 10 pixels.
    QCOMPARE(memcmp(s.Scanline(0), original.Scanline(30) + 3 * 20, 30), 0);
    QVERIFY(Frame()->isHidden());
}

void TestImageEditor::BlurOnlyInsideAndKeepsAlpha()
{
    Open(400, 300, true);
    // View (100, 100) to (300, 250) at 200 % is picture (50, 50), sized 100 × 75.
    Draw(QPoint(100, 100), QPoint(300, 250)); // 50,50 100 × 75
    const QRect inside = Crop();
    QCOMPARE(inside, QRect(50, 50, 100, 75));
    Child<QAbstractButton>("btnBlur")->click();
    const TPngImage& s = editor->Source();
    int changed = 0;
    for (int y = 0; y < 300; ++y) {
        // Blur never touches alpha, in any row.
        QCOMPARE(memcmp(s.AlphaScanline(y), original.AlphaScanline(y), 400), 0);
        for (int x = 0; x < 400; ++x) {
            const bool same = memcmp(s.Scanline(y) + 3 * x, original.Scanline(y) + 3 * x, 3) == 0;
            if (!inside.contains(x, y))
                QVERIFY2(same, qPrintable(QStringLiteral("pixel %1,%2").arg(x).arg(y)));
            else
                changed += !same;
        }
    }
    // Random noise almost never blurs to itself, so more than half of the 7500 inside pixels
    // (3750) must change.
    QVERIFY(changed > 100 * 75 / 2);
    QVERIFY(Frame()->isHidden());
    QVERIFY(!Child<QAbstractButton>("btnBlur")->isEnabled());
}

void TestImageEditor::Transparency()
{
    Open(40, 30);
    auto* value = Child<QSpinBox>("spedTransparency");
    // The field starts at 127, and an opened RGB picture is not transparent.
    QCOMPARE(value->value(), 127);
    QVERIFY(!editor->Transparent());
    value->setValue(255);
    Child<QAbstractButton>("btnTransparency")->click();
    // Applying always yields an alpha plane, even at 255; the last pixel (39, 29) is checked.
    QCOMPARE(editor->Source().ColorType(), TPngImage::COLOR_RGBALPHA);
    QCOMPARE(editor->Source().AlphaScanline(29)[39], uint8_t(255));
    // Fully opaque alpha still does not count as transparent.
    QVERIFY(!editor->Transparent());

    // original is the RGB picture from Open, loaded again.
    editor->SetImage(TGraphic(original));
    value->setValue(127);
    Child<QAbstractButton>("btnTransparency")->click();
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            QCOMPARE(editor->Source().AlphaScanline(y)[x], uint8_t(128));
    QVERIFY(editor->Transparent());
    value->setValue(255);
    Child<QAbstractButton>("btnTransparency")->click();
    // Applying 255 over an already transparent picture leaves it counted as transparent.
    QVERIFY(editor->Transparent());
}

void TestImageEditor::ColoursAndGreyscale()
{
    QImage red(2, 2, QImage::Format_RGB32);
    red.fill(qRgb(255, 0, 0));
    Open(TGraphic(red));
    Child<QAbstractButton>("btnInvert")->click();
    // Bytes 3 and 4 are the red and green of the second pixel; inverting full red gives red 0 and
    // green 255.
    QCOMPARE(editor->Source().Scanline(1)[3], uint8_t(0));
    QCOMPARE(editor->Source().Scanline(1)[4], uint8_t(255));
    Child<QAbstractButton>("btnInvert")->click();
    Child<QAbstractButton>("btnGreyscale")->click();
    // After a second invert restores red, greyscale gives 76 in all three channels of both pixels
    // in row 0, six bytes in all.
    for (int i = 0; i < 6; ++i)
        QCOMPARE(editor->Source().Scanline(0)[i], uint8_t(76));
}

// A palette picture wider than 1000 pixels opens at 75 % as a truecolour picture and can be cropped.
void TestImageEditor::PaletteGifOpensTruecolour()
{
    QImage gif(1200, 90, QImage::Format_Indexed8);
    // Index 2 is fully transparent; indices 0 and 1 are black and white.
    gif.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255), qRgba(0, 0, 0, 0)});
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 1200; ++x)
            gif.setPixel(x, y, x < 10 ? 2u : uint((x / 7 + y) % 2));
    TPngImage palette = TPngImage::FromBitmap(gif);
    QCOMPARE(palette.ColorType(), TPngImage::COLOR_PALETTE);
    // The same picture arrives once as a GIF graphic and once as a palette PNG; both must open as
    // truecolour at 75 %, where 1200 pixels show as 900.
    for (const TGraphic& graphic : {TGraphic(gif, gteGIF), TGraphic(palette)}) {
        editor->SetImage(graphic);
        QVERIFY(editor->Source().ColorType() == TPngImage::COLOR_RGB ||
                editor->Source().ColorType() == TPngImage::COLOR_RGBALPHA);
        QCOMPARE(Child<QSlider>("trckbrZoom")->value(), 3);
        QCOMPARE(View()->width(), 900);
    }
    // The GIF's transparent colour becomes alpha.
    editor->SetImage(TGraphic(gif, gteGIF));
    QCOMPARE(editor->Source().ColorType(), TPngImage::COLOR_RGBALPHA);
    // Column 0 falls in the transparent strip, column 20 does not.
    QCOMPARE(editor->Source().AlphaScanline(0)[0], uint8_t(0));
    QCOMPARE(editor->Source().AlphaScanline(0)[20], uint8_t(255));
    editor->show();
    // At 75 %, view (75, 0) to (150, 30) is picture (100, 0), sized 100 × 40 (75 / 0.75 and 30 /
    // 0.75).
    Draw(QPoint(75, 0), QPoint(150, 30));
    Child<QAbstractButton>("btnCropApply")->click();
    QCOMPARE(editor->Source().Width(), 100);
    QCOMPARE(editor->Source().Height(), 40);
}

void TestImageEditor::WheelOverSpinBoxes()
{
    Open(400, 300);
    auto* x = Child<QSpinBox>("spedTransparency");
    // 240 is two notches in one notice, yet the field moves one step, from 127 to 128.
    QVERIFY(Wheel(x, 240));
    QCOMPARE(x->value(), 128);
    // Control does not change the step: one notch down goes back to 127.
    QVERIFY(Wheel(x, -120, Qt::ControlModifier));
    QCOMPARE(x->value(), 127);
    // Any spin box of the program while the editor exists, through its inner text field too.
    QSpinBox other;
    other.setRange(0, 100);
    other.show();
    // The notice goes to the spin box's inner line edit, found by Qt's own object name for it.
    Wheel(other.findChild<QWidget*>(QStringLiteral("qt_spinbox_lineedit")), 240);
    // One step from 0, as with the editor's own field.
    QCOMPARE(other.value(), 1);
    // Without the editor the toolkit's own handling comes back (two notches in one notice).
    delete editor;
    editor = nullptr;
    Wheel(&other, 240);
    // Without the editor the same two-notch notice moves two steps: 1 + 2 = 3.
    QCOMPARE(other.value(), 3);
}

void TestImageEditor::WheelOverPicture()
{
    // Three lines per notch, so one notch scrolls three single steps.
    QApplication::setWheelScrollLines(3);
    Open(1600, 1200);
    // Position 4 is 100 %, so the picture fills 1600 × 1200 view pixels.
    Child<QSlider>("trckbrZoom")->setValue(4); // 1600 × 1200 on the screen: both scroll bars
    auto* scroll = Child<QScrollArea>("scrlbxImage");
    QScrollBar* vert = scroll->verticalScrollBar();
    QScrollBar* horz = scroll->horizontalScrollBar();
    QVERIFY(vert->maximum() > 0 && horz->maximum() > 0);
    // A negative delta scrolls down, and without Control only the vertical bar moves.
    QVERIFY(Wheel(View(), -120));
    QCOMPARE(vert->value(), 3 * vert->singleStep());
    QCOMPARE(horz->value(), 0);
    QVERIFY(Wheel(View(), -120, Qt::ControlModifier));
    QCOMPARE(horz->value(), 3 * horz->singleStep());
    QVERIFY(Wheel(View(), 120, Qt::ControlModifier));
    QVERIFY(Wheel(View(), 120, Qt::ControlModifier));
    // Two notches up with Control from three steps stops at 0.
    QCOMPARE(horz->value(), 0);

    // While drawing, the anchor stays on the same picture point.
    Mouse(View(), QEvent::MouseButtonPress, QPoint(100, 200));
    // The wheel scrolls the area while the button is held, but positions are in the view's own
    // coordinates, so the drag from (100, 200) to (300, 400) still gives a 200 × 200 frame.
    Wheel(View(), -120);
    Mouse(View(), QEvent::MouseMove, QPoint(300, 400));
    Mouse(View(), QEvent::MouseButtonRelease, QPoint(300, 400));
    QCOMPARE(Frame()->Bounds(), QRect(100, 200, 200, 200));

    // While the frame is dragged it stays under the pointer as the picture scrolls below it.
    Mouse(Frame(), QEvent::MouseButtonPress, QPoint(10, 10));
    Wheel(Frame(), -120, Qt::NoModifier, QPoint(10, 10));
    // The move is in the frame's coordinates, shifted by the scrolled amount, and the frame lands
    // that much lower than it started.
    Mouse(Frame(), QEvent::MouseMove, QPoint(10, 10 + 3 * vert->singleStep()));
    Mouse(Frame(), QEvent::MouseButtonRelease, QPoint(10, 10 + 3 * vert->singleStep()));
    QCOMPARE(Frame()->Bounds(), QRect(100, 200 + 3 * vert->singleStep(), 200, 200));
    // The system's line count is followed.
    QApplication::setWheelScrollLines(1);
    const int before = vert->value();
    QVERIFY(Wheel(View(), 120));
    // With one line per notch, one notch up scrolls a single step.
    QCOMPARE(vert->value(), before - vert->singleStep());
}

void TestImageEditor::KeysStayWithFocusedControl()
{
    Open(400, 300);
    auto* zoom = Child<QSlider>("trckbrZoom");
    zoom->setFocus();
    // Position 5 is where 400 × 300 opens (200 %); Right moves the slider one position and keeps
    // focus on it.
    QTest::keyClick(zoom, Qt::Key_Right);
    QCOMPARE(zoom->value(), 6);
    QVERIFY(zoom->hasFocus());
    auto* pixels = Child<QRadioButton>("rbPixels");
    pixels->setFocus();
    QTest::keyClick(pixels, Qt::Key_Down);
    // The arrow keys neither move focus off the radio button nor change which one is checked.
    QTest::keyClick(pixels, Qt::Key_Right);
    QVERIFY(pixels->hasFocus());
    QVERIFY(pixels->isChecked());
    // Enter does not close the window (Esc does: see EscapeClosesAsCancel).
    for (const QPushButton* button : editor->findChildren<QPushButton*>())
        QVERIFY(!button->isDefault() && !button->autoDefault());
    auto* ok = Child<QAbstractButton>("btnOk");
    // Return in a spin box would trigger a default button of the QDialog; none exists, so the
    // window stays open.
    QTest::keyClick(Child<QSpinBox>("spedCropX"), Qt::Key_Return);
    QVERIFY(editor->isVisible());
    ok->click();
    // Ok accepts the dialog.
    QCOMPARE(editor->result(), int(QDialog::Accepted));
}

// The keys and the buttons take the steps back and forth; a new picture starts a new history.
void TestImageEditor::UndoAndRedo()
{
    Open(60, 40, true);
    auto* undo = Child<QAbstractButton>("btnUndo");
    auto* redo = Child<QAbstractButton>("btnRedo");
    QVERIFY(!undo->isEnabled());
    QVERIFY(!redo->isEnabled());
    // Three steps in order: invert, turn right (giving 40 × 60), and transparency.
    Child<QAbstractButton>("btnInvert")->click();
    const TPngImage inverted = editor->Source();
    Child<QAbstractButton>("btnRotateRight")->click();
    const TPngImage turned = editor->Source();
    Child<QSpinBox>("spedTransparency")->setValue(100);
    Child<QAbstractButton>("btnTransparency")->click();
    QVERIFY(editor->Transparent());
    QVERIFY(undo->isEnabled());

    Child<QAbstractButton>("btnOk")->setFocus();
    // The keys go to the window while Ok has focus, so the shortcut does not depend on the focused
    // control.
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(!editor->Transparent());
    QVERIFY(SamePixels(editor->Source(), turned));
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(SamePixels(editor->Source(), inverted));
    // Undoing the turn brings the resize width back to the picture's 60.
    QCOMPARE(Child<QSpinBox>("spedWidth")->value(), 60);
    undo->click();
    QVERIFY(SamePixels(editor->Source(), original));
    QVERIFY(!undo->isEnabled());
    QVERIFY(redo->isEnabled());

    // Ctrl+Y and Ctrl+Shift+Z both redo, one step each.
    QTest::keyClick(editor, Qt::Key_Y, Qt::ControlModifier);
    QVERIFY(SamePixels(editor->Source(), inverted));
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(SamePixels(editor->Source(), turned));
    redo->click();
    QVERIFY(editor->Transparent());
    // All three steps are redone, so nothing is left to redo.
    QVERIFY(!redo->isEnabled());

    // Setting a picture starts a new, empty history.
    editor->SetImage(TGraphic(original));
    QVERIFY(!undo->isEnabled());
    QVERIFY(!editor->History().CanUndo());
}

void TestImageEditor::ToolTexts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("hint");
    QTest::newRow("select") << "btnToolSelect"
                            << "Select (S)";
    QTest::newRow("arrow") << "btnToolArrow"
                           << "Arrow (A)";
    QTest::newRow("line") << "btnToolLine"
                          << "Line (L)";
    QTest::newRow("rectangle") << "btnToolRectangle"
                               << "Rectangle (R)";
    QTest::newRow("ellipse") << "btnToolEllipse"
                             << "Ellipse (E)";
    QTest::newRow("pen") << "btnToolPen"
                         << "Freehand pen (P)";
    QTest::newRow("highlighter") << "btnToolHighlighter"
                                 << "Highlighter (H)";
    QTest::newRow("text") << "btnToolText"
                          << "Text (T)";
    QTest::newRow("step") << "btnToolStep"
                          << "Step number (N)";
    QTest::newRow("pixelate") << "btnToolPixelate"
                              << "Pixelate (X)";
    QTest::newRow("redact") << "btnToolRedact"
                            << "Redact (D)";
}

// Each tool has an icon and a hint naming its key; pressing that key on the picture chooses it.
void TestImageEditor::ToolTexts()
{
    QFETCH(QString, name);
    QFETCH(QString, hint);
    Open(400, 300);
    auto* button = editor->findChild<QAbstractButton*>(name);
    QVERIFY(button);
    QCOMPARE(button->toolTip(), hint);
    QVERIFY(!button->icon().isNull());
    QVERIFY(!button->icon().pixmap(20, 20).isNull());
    // The tool's key is the character just before the closing parenthesis: "Select (S)" gives S.
    const QChar key = hint.at(hint.size() - 2);
    // Another tool is chosen first so the key press has a change to make.
    Child<QAbstractButton>(name == QLatin1String("btnToolSelect") ? "btnToolArrow" : "btnToolSelect")
        ->click();
    QVERIFY(!button->isChecked());
    View()->setFocus();
    // The hint shows an upper-case letter, but the key is sent in lower case, as it is pressed
    // unshifted.
    QTest::keyClick(View(), key.toLower().toLatin1());
    QVERIFY(button->isChecked());
}

void TestImageEditor::DrawAtEveryZoom_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<double>("zoom");
    // Each width opens at the zoom in its row: 400 at 200 %, 800 at 100 %, 1920 at 50 %, 2400 at
    // 25 %.
    QTest::newRow("200 %") << 400 << 200.0;
    QTest::newRow("100 %") << 800 << 100.0;
    QTest::newRow("50 %") << 1920 << 50.0;
    QTest::newRow("25 %") << 2400 << 25.0;
}

// A rectangle dragged on the view lands on the picture's pixels under the pointer, whatever the
// zoom, and the picture handed back has its outline there.
void TestImageEditor::DrawAtEveryZoom()
{
    QFETCH(int, width);
    QFETCH(double, zoom);
    TPngImage white(TPngImage::COLOR_RGB, 8, width, 300);
    for (int y = 0; y < white.Height(); ++y)
        memset(white.Scanline(y), 255, size_t(white.RowBytes()));
    Open(TGraphic(white));
    QCOMPARE(editor->CurrentZoom(), zoom);
    // R chooses the Rectangle tool.
    QTest::keyClick(View(), Qt::Key_R);
    const QPoint from(20, 10), to(60, 50);
    Draw(from, to);
    QCOMPARE(editor->Annotations().Count(), 1);
    QCOMPARE(Mark(0).Kind, TAnnotationKind::Rectangle);
    // View pixels times k are picture pixels: at 25 %, k = 4, so (20, 10) becomes (80, 40).
    const qreal k = 100 / zoom;
    QCOMPARE(Mark(0).Points, (QList<QPointF>{QPointF(from) * k, QPointF(to) * k}));
    QVERIFY(Frame()->isHidden()); // a drawing tool draws no selection frame

    TPngImage result;
    // GetImage provides what LoadFromFile reads, and the result includes the marks.
    result.LoadFromFile(editor->GetImage());
    const QImage image = result.ToImage();
    // The middle of the top edge is view (40, 10), and the centre is (40, 30); at 200 % these
    // become picture (20, 5) and (20, 15).
    const QPoint onEdge = (QPointF((from.x() + to.x()) / 2.0, from.y()) * k).toPoint();
    const QPoint inside = (QPointF(from + to) / 2 * k).toPoint();
    // Red is the tool's colour on an editor built with the host's default style, and the rectangle
    // is not filled, so its centre stays white.
    QCOMPARE(image.pixelColor(onEdge), QColor(Qt::red));
    QCOMPARE(image.pixelColor(inside), QColor(Qt::white));
}

// The Select tool picks a mark, drags it, resizes it by a handle, nudges and deletes it; each
// is one step to undo. Beside every mark it still draws the selection frame.
void TestImageEditor::SelectMoveResizeNudgeDelete()
{
    Open(400, 300); // 200 %
    Child<QAbstractButton>("btnToolLine")->click();
    // A new mark becomes selected right after it is drawn, as the next check shows.
    Draw(QPoint(40, 40), QPoint(200, 40)); // picture (20, 20) to (100, 20)
    QCOMPARE(editor->Annotations().Selected(), 0);
    Child<QAbstractButton>("btnToolSelect")->click();

    // Drag by its middle: 20 view pixels down are 10 picture pixels.
    Draw(QPoint(120, 40), QPoint(120, 60));
    QCOMPARE(Mark(0).Points, (QList<QPointF>{{20, 30}, {100, 30}}));
    QVERIFY(Frame()->isHidden());
    // Its end handle (at view 200, 60) to view (240, 100).
    Draw(QPoint(200, 60), QPoint(240, 100));
    // Dragging the end handle moves only that end: view (240, 100) is picture (120, 50).
    QCOMPARE(Mark(0).Points, (QList<QPointF>{{20, 30}, {120, 50}}));
    // Three steps: drawing, moving and resizing.
    QCOMPARE(editor->History().UndoCount(), 3);

    View()->setFocus();
    QTest::keyClick(View(), Qt::Key_Right);
    // Right nudges by one pixel and Shift+Down by ten: (20, 30) becomes (21, 40).
    QTest::keyClick(View(), Qt::Key_Down, Qt::ShiftModifier);
    QCOMPARE(Mark(0).Points, (QList<QPointF>{{21, 40}, {121, 60}}));
    QTest::keyClick(View(), Qt::Key_Delete);
    QCOMPARE(editor->Annotations().Count(), 0);

    Child<QAbstractButton>("btnUndo")->click();
    QCOMPARE(Mark(0).Points, (QList<QPointF>{{21, 40}, {121, 60}}));
    // These three undos reverse, in turn, the Shift+Down nudge, the Right nudge and the resize, so
    // the line is back where the drag left it.
    for (int i = 0; i < 3; ++i)
        Child<QAbstractButton>("btnUndo")->click();
    QCOMPARE(Mark(0).Points, (QList<QPointF>{{20, 30}, {100, 30}}));
    // Redo reapplies only the resize; the two nudges stay undone.
    Child<QAbstractButton>("btnRedo")->click();
    QCOMPARE(Mark(0).Points, (QList<QPointF>{{20, 30}, {120, 50}}));

    // Beside the mark, the frame as ever; a click there leaves the mark unselected.
    Draw(QPoint(300, 300), QPoint(400, 380));
    QVERIFY(!Frame()->isHidden());
    // View (300, 300) to (400, 380) at 200 % is picture (150, 150), sized 50 × 40.
    QCOMPARE(Crop(), QRect(150, 150, 50, 40));
    QCOMPARE(editor->Annotations().Selected(), -1);
    QCOMPARE(editor->Annotations().Count(), 1);
}

// A click with the Text tool opens a field in place; Return keeps the text, Esc drops it, a
// double click edits a text, and emptying it removes it.
void TestImageEditor::TextTypedAndEdited()
{
    Open(800, 600); // 100 %
    Child<QAbstractButton>("btnToolText")->click();
    // Press and release at one point amount to a click.
    Draw(QPoint(50, 60), QPoint(50, 60));
    auto* field = editor->findChild<QLineEdit*>(QStringLiteral("edtText"));
    QVERIFY(field && field->isVisible() && field->hasFocus());
    // R and T are tool keys elsewhere; here the field takes them as text.
    QTest::keyClicks(field, QStringLiteral("Rat"));
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(editor->Annotations().Count(), 1);
    QCOMPARE(Mark(0).Text, QStringLiteral("Rat"));
    // At 100 % the text's anchor is the click point itself.
    QCOMPARE(Mark(0).Points.value(0), QPointF(50, 60));
    QVERIFY(Child<QAbstractButton>("btnToolText")->isChecked()); // R and T typed in the field chose no tool

    Child<QAbstractButton>("btnToolSelect")->click();
    // (55, 65) lies just past the anchor, inside the typed text.
    DoubleClickAt(QPoint(55, 65));
    // QTRY_VERIFY keeps processing events until the condition holds or it times out, since the
    // field may appear only after the event loop runs.
    QTRY_VERIFY((field = editor->findChild<QLineEdit*>(QStringLiteral("edtText"))) && field->isVisible());
    QCOMPARE(field->text(), QStringLiteral("Rat"));
    QTest::keyClicks(field, QStringLiteral("s"));
    // Escape drops "Rats" and keeps the committed "Rat"; the window stays open.
    QTest::keyClick(field, Qt::Key_Escape);
    QCOMPARE(Mark(0).Text, QStringLiteral("Rat"));
    QVERIFY(editor->isVisible());

    DoubleClickAt(QPoint(55, 65));
    QTRY_VERIFY((field = editor->findChild<QLineEdit*>(QStringLiteral("edtText"))) && field->isVisible());
    // Selecting all first makes the typed word replace the text rather than being appended to it.
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("Mouse"));
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(Mark(0).Text, QStringLiteral("Mouse"));

    DoubleClickAt(QPoint(55, 65));
    QTRY_VERIFY((field = editor->findChild<QLineEdit*>(QStringLiteral("edtText"))) && field->isVisible());
    field->clear();
    QTest::keyClick(field, Qt::Key_Return);
    // An emptied text removes the mark, and that removal is itself a step Undo can reverse.
    QCOMPARE(editor->Annotations().Count(), 0);
    editor->Undo();
    QCOMPARE(Mark(0).Text, QStringLiteral("Mouse"));
}

// One-key shortcuts choose a tool, except where the key is typed: a number field keeps it.
void TestImageEditor::KeysChooseToolsOutsideFields()
{
    Open(400, 300);
    auto* width = Child<QSpinBox>("spedPenWidth");
    width->setFocus();
    // The spin box takes the key, so the tool stays at Select, which is checked on a freshly
    // opened editor.
    QTest::keyClick(width, Qt::Key_A);
    QVERIFY(Child<QAbstractButton>("btnToolSelect")->isChecked());
    Child<QAbstractButton>("btnOk")->setFocus();
    // With a button focused, A chooses the Arrow tool and does not close the window.
    QTest::keyClick(Child<QAbstractButton>("btnOk"), Qt::Key_A);
    QVERIFY(Child<QAbstractButton>("btnToolArrow")->isChecked());
    QVERIFY(editor->isVisible());
}

// The tools start with the caller's colour and width; a change applies to the selected mark
// (one step) and to the next ones, and goes back to the caller.
void TestImageEditor::StyleComesAndGoesWithTheEditor()
{
    // The editor from init is replaced by one built with a styled host; cleanup deletes the new
    // one.
    delete editor;
    TEditorHost host = Host();
    host.Style.Colour = QColor(0, 0, 255);
    host.Style.Width = 7;
    host.Style.FontSize = 30;
    host.Style.Filled = true;
    editor = new TfrmImageEditor(nullptr, host);
    Open(400, 300);
    // The colour box shows the named entry that matches the host's colour.
    QCOMPARE(Child<QComboBox>("cbColor")->currentText(), QStringLiteral("Blue"));
    QCOMPARE(Child<QSpinBox>("spedPenWidth")->value(), 7);
    QCOMPARE(Child<QSpinBox>("spedFontSize")->value(), 30);
    QVERIFY(Child<QCheckBox>("chkTextFill")->isChecked());
    // E chooses the Ellipse tool.
    QTest::keyClick(View(), Qt::Key_E);
    Draw(QPoint(20, 20), QPoint(120, 80));
    QCOMPARE(Mark(0).Colour, QColor(0, 0, 255));
    QCOMPARE(Mark(0).Width, 7);

    auto* colours = Child<QComboBox>("cbColor");
    colours->setCurrentIndex(colours->findText(QStringLiteral("Lime")));
    // 25 is outside the width field's 1 to 20 range and becomes 20.
    Child<QSpinBox>("spedPenWidth")->setValue(25); // brought within 1 to 20
    QCOMPARE(Mark(0).Colour, QColor(0, 255, 0));
    QCOMPARE(Mark(0).Width, 20);
    // Three steps: the ellipse, the colour change and the width change.
    QCOMPARE(editor->History().UndoCount(), 3);
    QCOMPARE(editor->Style().Colour, QColor(0, 255, 0));
    QCOMPARE(editor->Style().Width, 20);
    // The font size was never changed, so it comes back as the host gave it.
    QCOMPARE(editor->Style().FontSize, 30);
}

// Ok hands back the picture with the marks drawn in; until then the working picture keeps
// none of them. A Redact box leaves nothing of what was under it.
void TestImageEditor::OkDrawsTheMarksIn()
{
    Open(800, 600, true);
    // D chooses Redact and X chooses Pixelate; at 100 % these view rectangles are also the picture
    // rectangles.
    QTest::keyClick(View(), Qt::Key_D);
    Draw(QPoint(100, 100), QPoint(300, 250));
    QTest::keyClick(View(), Qt::Key_X);
    Draw(QPoint(400, 100), QPoint(600, 250));
    // Until Ok, marks stay apart from the working picture.
    QVERIFY(SamePixels(editor->Source(), original));
    Child<QAbstractButton>("btnOk")->click();
    QCOMPARE(editor->result(), int(QDialog::Accepted));
    TPngImage result;
    result.LoadFromFile(editor->GetImage());
    const QImage image = result.ToImage();
    for (int y = 100; y < 250; ++y)
        for (int x = 100; x < 300; ++x)
            QCOMPARE(image.pixel(x, y), qRgb(0, 0, 0)); // Redact's own colour
    // Pixelate: 8 × 8 blocks of one colour each.
    QCOMPARE(image.pixel(407, 107), image.pixel(400, 100));
    QVERIFY(image.pixel(408, 100) != image.pixel(400, 100));
}

// A step on the whole picture draws the marks in first; its undo gives back the picture and
// the marks as objects.
void TestImageEditor::PictureStepFlattensAndUndoBringsMarksBack()
{
    Open(400, 300);
    QTest::keyClick(View(), Qt::Key_R);
    Draw(QPoint(20, 20), QPoint(120, 80));
    // Turning right flattens the rectangle into the picture, leaving no annotation objects.
    Child<QAbstractButton>("btnRotateRight")->click();
    QCOMPARE(editor->Annotations().Count(), 0);
    // 400 × 300 turned is 300 wide.
    QCOMPARE(editor->Source().Width(), 300);
    Child<QAbstractButton>("btnUndo")->click();
    QCOMPARE(editor->Annotations().Count(), 1);
    // Undoing the turn restores both the unflattened picture and the rectangle as an object.
    QVERIFY(SamePixels(editor->Source(), original));
    Child<QAbstractButton>("btnUndo")->click();
    QCOMPARE(editor->Annotations().Count(), 0);
    // Only two steps existed: drawing the rectangle and turning the picture.
    QVERIFY(!Child<QAbstractButton>("btnUndo")->isEnabled());
}

// The tool bar's captions and hints come from the French catalogue (the keys stay).
void TestImageEditor::ToolBarInFrench()
{
    qputenv("LANG", "fr_FR.UTF-8");
    // The catalogues are written into the test's folder, then installed for the current LANG.
    TGettextTranslator::ExtractTranslations(temp.path() + u'/');
    TGettextTranslator::InstallTranslations(temp.path() + u'/');
    delete editor;
    // The editor is rebuilt after the French catalogue is installed, so its captions are created
    // in French.
    editor = new TfrmImageEditor(nullptr, Host());
    const QString redact = Child<QAbstractButton>("btnToolRedact")->toolTip();
    const QString fontSize = Child<QLabel>("lblFontSize")->text();
    const QString fill = Child<QCheckBox>("chkTextFill")->text();
    const QString ok = Child<QAbstractButton>("btnOk")->toolTip();
    // English is installed again before any comparison, because a failing QCOMPARE returns at once
    // and would otherwise leave French for the tests that follow.
    qputenv("LANG", "en_US.UTF-8");
    TGettextTranslator::InstallTranslations(temp.path() + u'/');
    QCOMPARE(redact, QStringLiteral("Caviarder (D)"));
    QCOMPARE(fontSize, QStringLiteral("Taille du texte :"));
    QCOMPARE(fill, QStringLiteral("Fond plein"));
    // The hint text differs, but the key in parentheses stays the same in both languages.
    QCOMPARE(ok, QStringLiteral("Incruste les annotations dans l'image (Ctrl+Entrée)"));
}

void TestImageEditor::EscapeClosesAsCancel_data()
{
    QTest::addColumn<int>("made"); // 0 nothing, 1 a mark, 2 a turn, 3 a turn undone
    QTest::addColumn<bool>("asks");
    QTest::newRow("nothing made") << 0 << false;
    QTest::newRow("a mark") << 1 << true;
    QTest::newRow("a turn") << 2 << true;
    QTest::newRow("a turn undone") << 3 << false;
}

// Esc closes the window as Cancel does; with marks or steps to lose it asks first, and No
// keeps the window and everything in it.
void TestImageEditor::EscapeClosesAsCancel()
{
    QFETCH(int, made);
    QFETCH(bool, asks);
    TRecordingDialogs dialogs;
    // The recorded dialogs answer No to any confirmation until the test changes that.
    dialogs.answer = false;
    Open(400, 300);
    if (made == 1) {
        QTest::keyClick(View(), Qt::Key_N);
        // N chooses Step number, and a click places one mark.
        Draw(QPoint(50, 50), QPoint(50, 50));
    } else if (made >= 2) {
        Child<QAbstractButton>("btnRotateRight")->click();
        // A turn undone leaves nothing to lose, so Escape closes without asking.
        if (made == 3)
            Child<QAbstractButton>("btnUndo")->click();
    }
    View()->setFocus();
    QTest::keyClick(View(), Qt::Key_Escape);
    if (asks) {
        QCOMPARE(dialogs.confirmations,
                 QStringList{QStringLiteral("Discard the marks and the changes made to the picture?")});
        QVERIFY(editor->isVisible());
        QCOMPARE(editor->Annotations().Count(), made == 1 ? 1 : 0);
        // After answering No the turn is still in place: 400 turned is 300 wide.
        QCOMPARE(editor->Source().Width(), made == 2 ? 300 : 400);
        dialogs.answer = true;
        // The second Escape is answered Yes and closes the window.
        QTest::keyClick(View(), Qt::Key_Escape);
    } else {
        QVERIFY(dialogs.confirmations.isEmpty());
    }
    QVERIFY(!editor->isVisible());
    QCOMPARE(editor->result(), int(QDialog::Rejected));
}

// Esc while a text is typed drops that text only: no question, the window stays.
void TestImageEditor::EscapeInATextDropsOnlyTheText()
{
    TRecordingDialogs dialogs;
    Open(800, 600);
    QTest::keyClick(View(), Qt::Key_N);
    // The step mark means a close would ask first, so the absence of any question shows Escape
    // went to the text field.
    Draw(QPoint(50, 50), QPoint(50, 50));
    QTest::keyClick(View(), Qt::Key_T);
    Draw(QPoint(100, 100), QPoint(100, 100));
    auto* field = editor->findChild<QLineEdit*>(QStringLiteral("edtText"));
    QVERIFY(field && field->hasFocus());
    QTest::keyClicks(field, QStringLiteral("Hi"));
    QTest::keyClick(field, Qt::Key_Escape);
    QVERIFY(editor->isVisible());
    QVERIFY(dialogs.confirmations.isEmpty());
    // Only the step mark remains; the typed "Hi" is gone.
    QCOMPARE(editor->Annotations().Count(), 1);
}

// Redact starts black and Highlighter yellow, whatever the shared colour; the colour box shows
// the current tool's colour, and a change there goes to that tool alone (and to the mark just
// drawn, which is selected).
void TestImageEditor::RedactAndHighlighterColoursOfTheirOwn()
{
    Open(400, 300);
    auto* colours = Child<QComboBox>("cbColor");
    // Red is the shared colour of an editor built with the host's default style.
    QCOMPARE(colours->currentText(), QStringLiteral("Red"));
    QTest::keyClick(View(), Qt::Key_D);
    QCOMPARE(colours->currentText(), QStringLiteral("Black"));
    Draw(QPoint(10, 10), QPoint(60, 40));
    QCOMPARE(Mark(0).Colour, QColor(Qt::black));
    QTest::keyClick(View(), Qt::Key_H);
    QCOMPARE(colours->currentText(), QStringLiteral("Yellow"));
    Draw(QPoint(10, 100), QPoint(150, 100));
    QCOMPARE(Mark(1).Colour, QColor(Qt::yellow));
    // Two marks drawn make two steps; switching tools only changes what the colour box shows.
    QCOMPARE(editor->History().UndoCount(), 2); // showing a tool's colour is no step

    colours->setCurrentIndex(colours->findText(QStringLiteral("Lime")));
    // The highlighter mark just drawn is still selected, so it takes the new colour.
    QCOMPARE(Mark(1).Colour, QColor(0, 255, 0));
    QTest::keyClick(View(), Qt::Key_R);
    // The shared colour was not touched by the highlighter's change.
    QCOMPARE(colours->currentText(), QStringLiteral("Red"));
    Draw(QPoint(200, 200), QPoint(260, 260));
    QCOMPARE(Mark(2).Colour, QColor(Qt::red));
    QTest::keyClick(View(), Qt::Key_H);
    // The highlighter keeps the Lime it was given.
    QCOMPARE(colours->currentText(), QStringLiteral("Lime"));

    const TAnnotationStyle style = editor->Style();
    QCOMPARE(style.Colour, QColor(Qt::red));
    QCOMPARE(style.RedactColour, QColor(Qt::black));
    // Style reports three separate colours, so the caller can restore each tool's colour in the
    // next editor.
    QCOMPARE(style.HighlighterColour, QColor(0, 255, 0));
    QCOMPARE(Mark(0).Colour, QColor(Qt::black));
}

// Hundreds of marks: all but the last few lie in the view's layer, drawn once; what the view
// shows is still the picture Ok hands back, after an undo (the layer kept) and after a mark deep
// in it moved (the layer drawn again).
void TestImageEditor::ManyMarksLieInTheLayer()
{
    Open(800, 600); // 100 %: the view's pixels are the picture's
    QTest::keyClick(View(), Qt::Key_N);
    // 300 step discs on a grid of 25 columns 30 pixels apart and 12 rows 40 pixels apart, from
    // (20, 20) to (740, 460).
    for (int i = 0; i < 300; ++i) {
        const QPoint at(20 + (i % 25) * 30, 20 + (i / 25) * 40);
        Draw(at, at);
    }
    QTest::keyClick(View(), Qt::Key_D);
    // One redact box makes 301 marks; it lies in the corner area below the grid.
    Draw(QPoint(700, 500), QPoint(780, 560));
    const auto deselect = [this] {
        // A right click in the corner, clear of every mark, leaves nothing selected before the
        // view is grabbed.
        Mouse(View(), QEvent::MouseButtonPress, QPoint(790, 590), Qt::RightButton);
        Mouse(View(), QEvent::MouseButtonRelease, QPoint(790, 590), Qt::RightButton);
    };
    const auto showsResult = [this] {
        // The last few marks are drawn on the screen's surface, whose blending may round a
        // shade differently at an anti-aliased edge.
        const QImage shown = View()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        TPngImage result;
        result.LoadFromFile(editor->GetImage());
        const QImage expected = result.ToImage().convertToFormat(QImage::Format_RGB32);
        // The grab is taken at 100 %, so a size mismatch means the view is not showing the whole
        // picture.
        if (shown.size() != expected.size())
            return false;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) {
                const QRgb a = shown.pixel(x, y), b = expected.pixel(x, y);
                if (std::abs(qRed(a) - qRed(b)) > 2 || std::abs(qGreen(a) - qGreen(b)) > 2 ||
                    std::abs(qBlue(a) - qBlue(b)) > 2)
                    return false;
            }
        return true;
    };
    deselect();
    QVERIFY(showsResult());
    const int layered = View()->LayeredMarks();
    // All but at most 2 × LiveMarks of the 301 marks must lie in the layer.
    QVERIFY(layered >= 301 - 2 * TImageView::LiveMarks);

    // This undo removes the redact box, the last mark drawn; the layer holds the same marks as
    // before.
    editor->Undo();
    deselect();
    QVERIFY(showsResult());
    QCOMPARE(View()->LayeredMarks(), layered);

    QTest::keyClick(View(), Qt::Key_S);
    // At 100 % the drag offset (15, 280) moves the first disc from (20, 20) to (35, 300).
    Draw(QPoint(20, 20), QPoint(35, 300)); // the first disc, under all the others
    QCOMPARE(Mark(0).Points.value(0), QPointF(35, 300));
    deselect();
    QVERIFY(showsResult());
}

// After Ok the picture leaves the editor without a copy (the very pixels the editor held), and
// the history goes with it.
void TestImageEditor::TakeImageHandsThePictureOver()
{
    Open(400, 300);
    Child<QAbstractButton>("btnInvert")->click();
    QVERIFY(editor->History().Bytes() > 0);
    // The address of the first row is kept to prove that TakeImage hands over the same pixel
    // buffer, not a copy.
    const uint8_t* pixels = editor->Source().Scanline(0);
    TPngImage taken = editor->TakeImage();
    QCOMPARE(taken.Scanline(0), pixels);
    QCOMPARE(taken.Width(), 400);
    QCOMPARE(editor->History().Bytes(), 0);
    QVERIFY(!editor->History().CanUndo());
    // After the handover the editor holds an empty picture and an empty history.
    QVERIFY(editor->Source().Empty());

    // With marks, they are drawn into the picture handed over.
    Open(400, 300);
    QTest::keyClick(View(), Qt::Key_D);
    // Redact's black covers picture (10, 10) to (40, 30), so picture pixel (20, 20) is black.
    Draw(QPoint(20, 20), QPoint(80, 60)); // 200 %: picture (10, 10) to (40, 30)
    taken = editor->TakeImage();
    QCOMPARE(taken.ToImage().pixel(20, 20), qRgb(0, 0, 0));
    // Taking the picture also clears the marks out of the editor.
    QCOMPARE(editor->Annotations().Count(), 0);
}

// QTEST_MAIN builds the QApplication that the widgets need, then runs every private slot in the
// order declared.
QTEST_MAIN(TestImageEditor)
#include "tst_fImageEditor.moc"
