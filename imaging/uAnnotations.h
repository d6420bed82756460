#pragma once

#include "imaging/uPngImage.h"

#include <QColor>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <vector>

class QImage;
class QPainter;

// The marks the editor draws over a picture, kept as objects until they are flattened into it.
// Coordinates are picture pixels (not the zoomed view's).
enum class TAnnotationKind {
    Arrow,
    Line,
    Rectangle,
    Ellipse,
    Pen,
    Highlighter,
    Text,
    Step,
    Pixelate,
    Redact
};

struct TAnnotation
{
    TAnnotationKind Kind = TAnnotationKind::Line;
    // Arrow and Line: from and to. Rectangle, Ellipse, Pixelate and Redact: two opposite corners.
    // Pen and Highlighter: every point of the stroke. Text and Step: the top-left corner, the centre.
    QList<QPointF> Points;
    QColor Colour = Qt::red;
    int Width = 3; // 1 to 20 pixels; a step's disc is 6 × Width + 12 across
    QString Text;
    int FontSize = 16;
    bool Filled = false; // Text: drawn on a filled background

    // Two points that span the shape (the kinds whose shape is a line or a box).
    bool IsTwoPoint() const;
    // Area the shape covers, its line width included.
    QRectF Bounds() const;
    // The pointer at p (picture pixels) with tolerance pixels of play is on the shape: on the line
    // of arrows, lines, strokes and outlines, inside regions, texts and steps.
    bool Hit(QPointF p, qreal tolerance) const;
};

// How the drawing tools draw: the colour, the line width (1 to 20 pixels) and, for texts, the
// font size and whether the text sits on a filled background.
// Redact and Highlighter keep colours of their own (a black box, a yellow marker); every other
// kind takes the shared one.
struct TAnnotationStyle
{
    QColor Colour = Qt::red;
    int Width = 3;
    int FontSize = 16;
    bool Filled = false;
    QColor RedactColour = Qt::black;
    QColor HighlighterColour = Qt::yellow;

    static constexpr int MinWidth = 1, MaxWidth = 20;
    static constexpr int MinFontSize = 6, MaxFontSize = 144;
    bool operator==(const TAnnotationStyle&) const = default;

    // The colour a new mark of that kind takes, and the one a colour change for it goes to.
    QColor ColourOf(TAnnotationKind kind) const;
    void SetColourOf(TAnnotationKind kind, const QColor& colour);
};

// One change to the list of marks, as recorded for undo: a mark added at Index, one removed
// from there, or one replaced there. Item holds the mark on the other side of the change (none
// for a mark added, as the list holds it). Reverting a change turns it into its inverse.
struct TAnnotationEdit
{
    enum TKind { Inserted, Removed, Replaced };
    TKind Kind = Replaced;
    int Index = 0;
    TAnnotation Item;
};
using TAnnotationEdits = std::vector<TAnnotationEdit>;

// The annotations of one picture, in drawing order (the last on top), with the one selected.
// Steps are numbered by their place: the n-th step in drawing order shows n, so removing step 2 of
// 3 turns the third into 2 and the numbers always run 1, 2, 3 … without gaps. The numbers are
// kept up to date as marks come and go, so a mark added on top costs the same however many lie
// beneath it; only a change below renumbers those above it.
// An operation on the whole picture (turn, flip, resize, crop, colours, blur, transparency) first
// flattens the annotations into the picture, so every operation sees what the user sees, and its
// undo brings back the picture and the annotations as they were.
class TAnnotationModel
{
public:
    const QList<TAnnotation>& Items() const { return items; }
    int Count() const { return int(items.size()); }

    // Mouse steps of a drawing tool: Begin at the press, Extend at each move, Finish at the release.
    // Finish keeps the shape unless it is a line, box or stroke smaller than 2 pixels (a click
    // without a drag), and returns its index, or -1 when it was dropped.
    void Begin(TAnnotationKind kind, QPointF at, const QColor& colour, int width);
    void Extend(QPointF at);
    int Finish();
    bool Drawing() const { return drawing; }

    // The topmost shape at p, or -1.
    int HitTest(QPointF p, qreal tolerance = 3) const;
    int Selected() const { return selected; }
    void Select(int index); // -1 or out of range: none

    void Move(int index, QPointF delta);
    // Handles of a shape: the two points of a line or box, the corners of a stroke's bounds; none
    // for texts and steps (their size comes from the font size and the width).
    QList<QPointF> Handles(int index) const;
    // Moves one handle: a line's or box's point goes there; a stroke stretches from the opposite
    // corner so that the corner lands there.
    void MoveHandle(int index, int handle, QPointF to);
    void Remove(int index);
    void SetText(int index, const QString& text);
    // Adds a finished shape on top (a text typed in place) and selects it; returns its index.
    int Add(const TAnnotation& annotation);
    // Gives a shape the colour and line width of the style (a text also its font size and
    // background).
    void SetStyle(int index, const TAnnotationStyle& style);

    // The number a step shows (0 for other kinds).
    int StepNumber(int index) const;

    // Undo works on what changed rather than on copies of the whole list: between
    // StartRecording and TakeRecording, every change is noted as the few marks it touched.
    // Revert takes recorded changes back (back) or makes them again, each change turning into
    // its inverse, so the same record serves undo and redo.
    void StartRecording();
    TAnnotationEdits TakeRecording();
    bool Recording() const { return recording; }
    void Revert(TAnnotationEdits& edits, bool back);

    // The lowest index whose mark was added, removed or changed since the last call (Count()
    // when none; 0 at first): a view redraws from there.
    int TakeChangedFrom();

    // Draws every annotation into a colour type 2 or 6 picture (anti-aliased), in drawing order.
    // Redact replaces every pixel of its box with its colour (opaque); Pixelate replaces each block
    // of its box (at least 8 × 8 pixels, aligned to the box) with the block's mean. Neither keeps
    // anything a viewer could reverse. Texts and steps need the program's fonts (a QGuiApplication).
    void FlattenInto(TPngImage& png) const;
    // The same for the first `count` annotations over a part of a picture: image pixel (0, 0) is
    // picture pixel origin.
    void RenderInto(QImage& image, QPoint origin, int count) const;
    // Draws one annotation other than a region (Pixelate, Redact) with the painter as it stands
    // (a view scales it to its zoom); the painter's state is kept.
    void Paint(QPainter& painter, int index) const;
    // The whole pixels a region covers, within a picture of that size.
    static QRect PixelBox(const TAnnotation& annotation, QSize picture);
    // Minimum side of a Pixelate block.
    static constexpr int MinPixelBlock = 8;

private:
    // Every change of the list goes through these three, which keep the step numbers, the
    // selection, the record and the lowest changed index.
    void InsertItem(int index, TAnnotation annotation);
    TAnnotation TakeItem(int index);
    // The mark at index, about to change in place (its kind stays).
    TAnnotation& EditItem(int index);
    void Touched(int index);

    QList<TAnnotation> items;
    QList<int> stepCounts; // the steps among items 0 to i
    int selected = -1;
    bool drawing = false;
    int changedFrom = 0;
    bool recording = false;
    TAnnotationEdits record;
};
