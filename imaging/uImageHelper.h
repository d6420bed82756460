#pragma once

#include "imaging/uGraphic.h"
#include "imaging/uPngImage.h"

#include <QRect>
#include <QSize>
#include <QString>

// Stateless image operations. Errors are EImageError (uPngImage.h) carrying the translated message.
class TImageHelper
{
public:
    // Image kind of a file name from its lower-cased extension (the text from the last full stop,
    // unless a '/', '\\' or ':' follows it): "" and ".jpg"/".jpeg" gteJPG, ".bmp" gteBMP,
    // ".gif" gteGIF, ".png" gtePNG, anything else gteUnknown.
    static TGraphicTypeEnum GetGraphicType(const QString& path);

    // Writes AGraphic to AFileName as AGraphicType: directly when it already is of that kind,
    // else converted through a 24-bit bitmap (a PNG made that way has colour type 2).
    // gteUnknown: shows "Image cannot be saved!" through Dialogs() and returns false, writing nothing.
    // Write errors throw EImageError.
    static bool SaveGraphicAs(const TGraphic& AGraphic, TGraphicTypeEnum AGraphicType,
                              const QString& AFileName);

    // Saves png to fnTempFilename + ".png", converts it to colour type 6 (palette, grey and tRNS
    // transparency become alpha), writes that to fnTempFilename + ".alpha.png", reloads png from it
    // and returns that name. Both files stay. Throws EImageError (png unchanged then).
    static QString ConvertPNGToPNGAlpha(TPngImage& png, const QString& fnTempFilename);

    // Bilinear resize of a colour type 2 or 6 picture to NuWidth × NuHeight (a side of 0 or less
    // becomes 1; a source one pixel wide or high repeats that column or row). Other colour types throw
    // "Only COLOR_RGBALPHA and COLOR_RGB formats are supported" and leave the picture unchanged.
    static void SmoothResize(TPngImage& apng, int NuWidth, int NuHeight);
    // The same into dst, whose buffers are reused when they already have the right type and size.
    static void SmoothResize(const TPngImage& src, TPngImage& dst, int NuWidth, int NuHeight);

    // Turns a colour type 2 or 6 picture about its centre by Angle degrees (positive: clockwise on
    // screen) onto a canvas of RotatedBounds; uncovered pixels stay black (and transparent).
    // Multiples of 90 degrees move every pixel exactly. Other colour types throw as SmoothResize;
    // an angle that is not a finite number throws "The rotation angle must be a finite number of
    // degrees". Both leave the picture unchanged.
    static void SmoothRotate(TPngImage& aPng, long double Angle);
    // The same into dst (buffers reused when they fit); src and dst must be different objects.
    static void SmoothRotate(const TPngImage& src, TPngImage& dst, long double Angle);

    // Mirrors a picture top to bottom, or left to right; colours and alpha move together.
    static void FlipVertical(TPngImage& png);
    static void FlipHorizontal(TPngImage& png);

    // Cuts the rectangle r out of the picture; what lies outside the picture stays blank.
    static void Crop(TPngImage& png, const QRect& r);
    // Blurs the part of a colour type 2 or 6 picture inside rect; the alpha plane stays.
    static void BlurRect(TPngImage& png, const QRect& rect);

    // Size of a W × H picture turned by Angle degrees: ceiling of the extents rounded to doubles,
    // so a quarter turn gives exactly H × W. Throws for an angle that is not a finite number.
    static QSize RotatedBounds(int W, int H, long double Angle);
};
