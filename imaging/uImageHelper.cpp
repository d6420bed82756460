#include "imaging/uImageHelper.h"

#include "core/uDialogs.h"
#include "imaging/GBlur2.h"
#include "imaging/uImageKernels.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

QString Tr(const char* text)
{
    return QCoreApplication::translate("TImageHelper", text);
}

void CheckTrueColour(const TPngImage& png)
{
    if (png.ColorType() != TPngImage::COLOR_RGB && png.ColorType() != TPngImage::COLOR_RGBALPHA)
        throw EImageError(Tr("Only COLOR_RGBALPHA and COLOR_RGB formats are supported"));
}

// The angle within one turn (the remainder is exact); a turn by infinity or by no number is refused.
long double WithinOneTurn(long double Angle)
{
    if (!std::isfinite(Angle))
        throw EImageError(Tr("The rotation angle must be a finite number of degrees"));
    return std::fmod(Angle, 360.0L);
}

// dst becomes a blank picture of the given type and size, reusing its buffers when they fit.
void PrepareBlank(TPngImage& dst, int colorType, int width, int height, bool clear)
{
    if (dst.ColorType() == colorType && dst.Width() == width && dst.Height() == height) {
        if (clear) {
            std::memset(dst.Scanline(0), 0, size_t(dst.RowBytes()) * size_t(height));
            if (dst.HasAlpha())
                std::memset(dst.AlphaScanline(0), 0, size_t(width) * size_t(height));
        }
        dst.RemoveTransparentColor();
        dst.SetPalette({});
        return;
    }
    TPngImage blank(colorType, 8, width, height);
    dst.Swap(blank);
}

} // namespace

TGraphicTypeEnum TImageHelper::GetGraphicType(const QString& path)
{
    QString ext;
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0) {
        ext = path.mid(dot);
        if (ext.contains(QLatin1Char('/')) || ext.contains(QLatin1Char('\\')) ||
            ext.contains(QLatin1Char(':')))
            ext.clear();
    }
    // Letters A to Z only, as the program's lower-casing does.
    for (QChar& c : ext)
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + 32);
    if (ext.isEmpty() || ext == QLatin1String(".jpeg") || ext == QLatin1String(".jpg"))
        return gteJPG;
    if (ext == QLatin1String(".bmp"))
        return gteBMP;
    if (ext == QLatin1String(".gif"))
        return gteGIF;
    if (ext == QLatin1String(".png"))
        return gtePNG;
    return gteUnknown;
}

bool TImageHelper::SaveGraphicAs(const TGraphic& AGraphic, TGraphicTypeEnum AGraphicType,
                                 const QString& AFileName)
{
    if (AGraphicType == gteUnknown) {
        Dialogs().Information(QStringLiteral("Image cannot be saved!"));
        return false;
    }
    if (AGraphic.Kind() == AGraphicType) {
        AGraphic.SaveToFile(AFileName);
        return true;
    }
    const QImage bitmap = AGraphic.ToBitmap24();
    if (AGraphicType == gtePNG)
        TGraphic(TPngImage::FromBitmap(bitmap)).SaveToFile(AFileName);
    else
        TGraphic(bitmap, AGraphicType).SaveToFile(AFileName);
    return true;
}

QString TImageHelper::ConvertPNGToPNGAlpha(TPngImage& png, const QString& fnTempFilename)
{
    const QString plainName = fnTempFilename + QStringLiteral(".png");
    png.SaveToFile(plainName);
    TPngImage written;
    written.LoadFromFile(plainName);
    // Every pixel as straight ARGB: palette colours, grey values and tRNS transparency become alpha.
    const QImage argb = written.ToImage().convertToFormat(QImage::Format_ARGB32);
    TPngImage converted(TPngImage::COLOR_RGBALPHA, 8, argb.width(), argb.height());
    for (int y = 0; y < argb.height(); ++y) {
        const auto* src = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        uint8_t* c = converted.Scanline(y);
        uint8_t* a = converted.AlphaScanline(y);
        for (int x = 0; x < argb.width(); ++x) {
            c[3 * x] = uint8_t(qRed(src[x]));
            c[3 * x + 1] = uint8_t(qGreen(src[x]));
            c[3 * x + 2] = uint8_t(qBlue(src[x]));
            a[x] = uint8_t(qAlpha(src[x]));
        }
    }
    const QString alphaName = fnTempFilename + QStringLiteral(".alpha.png");
    converted.SaveToFile(alphaName);
    png.LoadFromFile(alphaName);
    return alphaName;
}

void TImageHelper::SmoothResize(TPngImage& apng, int NuWidth, int NuHeight)
{
    TPngImage dst;
    SmoothResize(apng, dst, NuWidth, NuHeight);
    apng.Swap(dst);
}

void TImageHelper::SmoothResize(const TPngImage& src, TPngImage& dst, int NuWidth, int NuHeight)
{
    CheckTrueColour(src);
    NuWidth = std::max(NuWidth, 1);
    NuHeight = std::max(NuHeight, 1);
    PrepareBlank(dst, src.ColorType(), NuWidth, NuHeight, false);
    if (src.Empty())
        return;
    Kernels::Resize(src, dst);
}

QSize TImageHelper::RotatedBounds(int W, int H, long double Angle)
{
    Angle = WithinOneTurn(Angle);
    // Whole quarter turns are exact whatever the size (the left-over cosine would grow with it).
    const int quarter = Kernels::QuarterTurns(Angle);
    if (quarter >= 0)
        return quarter % 2 ? QSize(H, W) : QSize(W, H);
    const long double a = Angle * 2 * Kernels::PiL / 360;
    const long double C = std::fabs(std::cos(a));
    const long double S = std::fabs(std::sin(a));
    const double across = double(W * C + H * S);
    const double down = double(W * S + H * C);
    return QSize(int(std::ceil(across)), int(std::ceil(down)));
}

void TImageHelper::SmoothRotate(TPngImage& aPng, long double Angle)
{
    TPngImage dst;
    SmoothRotate(aPng, dst, Angle);
    aPng.Swap(dst);
}

void TImageHelper::SmoothRotate(const TPngImage& src, TPngImage& dst, long double Angle)
{
    CheckTrueColour(src);
    // Reduced first: the angle's size would otherwise swamp the sine and cosine.
    Angle = WithinOneTurn(Angle);
    const QSize size = RotatedBounds(src.Width(), src.Height(), Angle);
    const int quarter = Kernels::QuarterTurns(Angle);
    // A quarter turn writes every pixel; other angles leave the corners blank.
    PrepareBlank(dst, src.ColorType(), size.width(), size.height(), quarter < 0);
    if (quarter >= 0)
        Kernels::RotateQuarter(src, dst, quarter);
    else
        Kernels::RotateAny(src, dst, Angle);
}

// Row y of the result is row height - 1 - y of the picture.
void TImageHelper::FlipVertical(TPngImage& png)
{
    TPngImage flipped(png);
    const int h = png.Height();
    for (int y = 0; y < h; ++y) {
        std::memcpy(flipped.Scanline(y), png.Scanline(h - 1 - y), size_t(png.RowBytes()));
        if (png.HasAlpha())
            std::memcpy(flipped.AlphaScanline(y), png.AlphaScanline(h - 1 - y), size_t(png.Width()));
    }
    png.Swap(flipped);
}

// A half turn followed by a vertical flip mirrors the picture left to right.
void TImageHelper::FlipHorizontal(TPngImage& png)
{
    TPngImage turned;
    SmoothRotate(png, turned, 180);
    FlipVertical(turned);
    png.Swap(turned);
}

namespace {

// Copies the rectangle src (clipped to the source) of `from` to `to` at `at`, colours and alpha.
void CopyRect(const TPngImage& from, QRect src, TPngImage& to, QPoint at)
{
    const QRect clipped = src & QRect(0, 0, from.Width(), from.Height());
    if (clipped.isEmpty())
        return;
    at += clipped.topLeft() - src.topLeft();
    const int bpp = from.BytesPerPixel();
    const bool alpha = from.HasAlpha() && to.HasAlpha();
    for (int r = 0; r < clipped.height(); ++r) {
        std::memcpy(to.Scanline(at.y() + r) + qsizetype(at.x()) * bpp,
                    from.Scanline(clipped.top() + r) + qsizetype(clipped.left()) * bpp,
                    size_t(clipped.width()) * bpp);
        if (alpha)
            std::memcpy(to.AlphaScanline(at.y() + r) + at.x(),
                        from.AlphaScanline(clipped.top() + r) + clipped.left(), size_t(clipped.width()));
    }
}

} // namespace

void TImageHelper::Crop(TPngImage& png, const QRect& r)
{
    // What lies outside the picture stays blank: black, and transparent where there is alpha.
    TPngImage cropped(png.ColorType(), 8, r.width(), r.height());
    if (png.ColorType() == TPngImage::COLOR_PALETTE)
        cropped.SetPalette(png.Palette());
    CopyRect(png, r, cropped, QPoint(0, 0));
    png.Swap(cropped);
}

void TImageHelper::BlurRect(TPngImage& png, const QRect& rect)
{
    const QRect r = rect & QRect(0, 0, png.Width(), png.Height());
    if (r.isEmpty() || png.BytesPerPixel() != 3)
        return;
    QImage bitmap(r.size(), QImage::Format_RGB888);
    const size_t bytes = size_t(r.width()) * 3;
    for (int y = 0; y < r.height(); ++y)
        std::memcpy(bitmap.scanLine(y), png.Scanline(r.top() + y) + qsizetype(r.left()) * 3, bytes);
    BlurBitmap(bitmap, 30);
    for (int y = 0; y < r.height(); ++y)
        std::memcpy(png.Scanline(r.top() + y) + qsizetype(r.left()) * 3, bitmap.constScanLine(y), bytes);
}
