#pragma once

#include "imaging/uPngImage.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <memory>

class TByteStream;

// The image kinds, in this order (ordinal values 0 to 4).
enum TGraphicTypeEnum { gteBMP, gteJPG, gteGIF, gtePNG, gteUnknown };

// A picture that remembers its kind: a bitmap, a JPEG, a GIF or a PNG picture. A PNG keeps its
// full PNG pixel model (TPngImage); the others keep the decoded QImage. A JPEG or GIF that was
// loaded from a file and not changed is written back with its original bytes. Cheap to copy.
class TGraphic
{
public:
    // An empty bitmap.
    TGraphic();
    // An empty picture of the given kind (gteUnknown throws EImageError).
    explicit TGraphic(TGraphicTypeEnum kind);
    // `image` as a picture of the given kind (a bitmap by default).
    explicit TGraphic(const QImage& image, TGraphicTypeEnum kind = gteBMP);
    // A PNG picture.
    explicit TGraphic(TPngImage png);

    // The picture loader: decodes by the file's extension (".bmp", ".jpg"/".jpeg", ".gif", ".png",
    // letter case ignored); a name without extension is decoded as PNG. Any other extension, an
    // unreadable or undecodable file, or one beyond the allocation limit throws EImageError.
    static TGraphic FromFile(const QString& fileName);
    // The same for the bytes of `fileName` still arriving on another thread: a PNG is decoded
    // while they come, the other kinds once they are all there.
    static TGraphic FromStream(const QString& fileName, TByteStream& stream);
    // Loads `fileName` decoded as this picture's own kind, whatever its extension. Throws
    // EImageError; the picture is unchanged then.
    void LoadFromFile(const QString& fileName);
    void LoadFromData(const QString& fileName, const QByteArray& data);
    // Writes the picture in its own kind's format (JPEG quality 90; GIF through giflib). Throws EImageError.
    void SaveToFile(const QString& fileName) const;

    TGraphicTypeEnum Kind() const { return m_kind; }
    bool Empty() const;
    int Width() const;
    int Height() const;

    // The picture as a QImage (for a PNG, rendered with its transparency).
    QImage Image() const;
    // The PNG picture of a gtePNG graphic; throws EImageError for the other kinds.
    const TPngImage& Png() const;
    // The 24-bit bitmap (QImage::Format_RGB888) that assigning this picture to a bitmap gives;
    // transparency is dropped, the stored colours stay.
    QImage ToBitmap24() const;

private:
    TGraphicTypeEnum m_kind = gteBMP;
    QImage m_image;                         // bitmap, JPEG, GIF
    std::shared_ptr<const TPngImage> m_png; // PNG
    QByteArray m_encoded;                   // original bytes of a loaded JPEG or GIF
};
