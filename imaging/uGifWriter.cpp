#include "imaging/uGifWriter.h"

#include "imaging/uPngImage.h"

#include <QCoreApplication>
#include <QHash>

#include <gif_lib.h>

#include <cstring>
#include <vector>

namespace {

QString Tr(const char* text)
{
    return QCoreApplication::translate("TGraphic", text);
}

int Append(GifFileType* gif, const GifByteType* data, int length)
{
    static_cast<QByteArray*>(gif->UserData)->append(reinterpret_cast<const char*>(data), length);
    return length;
}

// The indexed picture and its palette (at most 256 entries).
struct TIndexed
{
    std::vector<uint8_t> pixels;
    QList<QRgb> palette;
    int transparent = -1;
};

TIndexed Reduce(const QImage& source)
{
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    const int w = image.width(), h = image.height();
    TIndexed out;
    out.pixels.resize(size_t(w) * size_t(h));
    const bool alpha = source.hasAlphaChannel();
    // First try the exact palette: most screenshots have few colours.
    QHash<QRgb, int> index;
    bool exact = true;
    for (int y = 0; y < h && exact; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            QRgb c = row[x] | 0xff000000u;
            if (alpha && qAlpha(row[x]) < 128)
                c = 0;
            auto it = index.constFind(c);
            if (it == index.cend()) {
                if (index.size() == 256) {
                    exact = false;
                    break;
                }
                it = index.insert(c, int(index.size()));
                out.palette << c;
                if (c == 0)
                    out.transparent = it.value();
            }
            out.pixels[size_t(y) * size_t(w) + size_t(x)] = uint8_t(it.value());
        }
    }
    if (exact)
        return out;
    out = TIndexed();
    out.pixels.resize(size_t(w) * size_t(h));
    const QImage indexed = image.convertToFormat(QImage::Format_Indexed8, Qt::DiffuseDither);
    out.palette = indexed.colorTable();
    for (int y = 0; y < h; ++y)
        std::memcpy(out.pixels.data() + size_t(y) * size_t(w), indexed.constScanLine(y), size_t(w));
    return out;
}

} // namespace

QByteArray WriteGif(const QImage& image)
{
    if (image.isNull())
        throw EImageError(Tr("An empty image cannot be saved"));
    if (image.width() > 65535 || image.height() > 65535)
        throw EImageError(Tr("The image is too large for a GIF file"));
    const TIndexed indexed = Reduce(image);

    QByteArray out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, Append, &error);
    if (!gif)
        throw EImageError(
            Tr("The GIF image cannot be encoded: %1").arg(QString::fromUtf8(GifErrorString(error))));
    // A colour map holds a power of two entries.
    int size = 2;
    while (size < indexed.palette.size())
        size *= 2;
    std::vector<GifColorType> colors(size_t(size), GifColorType{0, 0, 0});
    for (int i = 0; i < indexed.palette.size(); ++i)
        colors[size_t(i)] =
            GifColorType{GifByteType(qRed(indexed.palette[i])), GifByteType(qGreen(indexed.palette[i])),
                         GifByteType(qBlue(indexed.palette[i]))};
    ColorMapObject* map = GifMakeMapObject(size, colors.data());
    bool ok = map != nullptr;
    EGifSetGifVersion(gif, indexed.transparent >= 0);
    ok = ok && EGifPutScreenDesc(gif, image.width(), image.height(), 8, 0, map) == GIF_OK;
    if (ok && indexed.transparent >= 0) {
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
        gcb.DelayTime = 0;
        gcb.TransparentColor = indexed.transparent;
        GifByteType extension[4];
        const size_t len = EGifGCBToExtension(&gcb, extension);
        ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(len), extension) == GIF_OK;
    }
    ok = ok && EGifPutImageDesc(gif, 0, 0, image.width(), image.height(), false, nullptr) == GIF_OK;
    for (int y = 0; ok && y < image.height(); ++y)
        ok = EGifPutLine(gif,
                         const_cast<GifPixelType*>(indexed.pixels.data() + size_t(y) * size_t(image.width())),
                         image.width()) == GIF_OK;
    const int gifError = gif->Error;
    if (EGifCloseFile(gif, &error) != GIF_OK)
        ok = false;
    GifFreeMapObject(map);
    if (!ok)
        throw EImageError(Tr("The GIF image cannot be encoded: %1")
                              .arg(QString::fromUtf8(GifErrorString(gifError ? gifError : error))));
    return out;
}
