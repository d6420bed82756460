// The picture loader as a pasted or dropped file reaches it: the first byte chooses the file's
// extension, the rest is the file. The loader's own size checks run before the toolkit's
// decoders (QImageReader with the program's allocation limit); a picture beyond the limit is
// refused before its memory is taken.
#include "imaging/uGraphic.h"
#include "tests/fuzz/uFuzzSupport.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>
#include <QtEndian>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::EnsureApplication(Fuzz::TApp::Gui);
    static QTemporaryDir folder;
    static const char* const extensions[] = {".bmp", ".jpg", ".gif", ".png", ""};
    Fuzz::TReader in(data, size);
    const int kind = in.Byte() % 5;
    const QString name = folder.path() + QStringLiteral("/picture") + QLatin1String(extensions[kind]);
    const QByteArray bytes = in.Rest();
    // A picture between 256 MB and the allocation limit is allowed, and fast in the program, but
    // clearing it takes the sanitizers half a minute: such inputs are passed over.
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QSize claimed = QImageReader(&buffer).size();
    if (kind == 2 && bytes.size() >= 10) // a GIF's screen, which its decoder clears
        claimed = claimed.expandedTo(QSize(qFromLittleEndian<quint16>(bytes.constData() + 6),
                                           qFromLittleEndian<quint16>(bytes.constData() + 8)));
    const double megabytes = double(claimed.width()) * claimed.height() * 4 / (1024 * 1024);
    if (megabytes > 256 && megabytes <= ImageAllocationLimitMB)
        return 0;
    QFile file(name);
    Fuzz::Check(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size(),
                "the picture file is written");
    file.close();

    try {
        const TGraphic picture = TGraphic::FromFile(name);
        Fuzz::Check(!picture.Empty(), "a loaded picture has pixels");
        Fuzz::Check(double(picture.Width()) * picture.Height() * 4 <=
                        double(ImageAllocationLimitMB) * 1024 * 1024,
                    "a loaded picture is within the allocation limit");
        const QImage bitmap = picture.ToBitmap24();
        Fuzz::Check(bitmap.width() == picture.Width() && bitmap.height() == picture.Height(),
                    "the bitmap has the picture's size");
    } catch (const EImageError&) {
        // Refused with a message: what the program shows the user.
    }
    return 0;
}
