#include "imaging/uImageHelper.h"

#include "core/uDialogs.h"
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
