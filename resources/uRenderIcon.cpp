// Build-time helper: draws an SVG picture as square PNG files of the given sizes.
//   velbrook_render_icon <picture.svg> <output folder> <size>...
// writes <output folder>/<name>-<size>.png for each size.
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char* argv[])
{
    // A missing argument gives the usage text and exit code 2; failures while reading or writing
    // give 1.
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <picture.svg> <output folder> <size>...\n", argv[0]);
        return 2;
    }
    const QString source = QString::fromLocal8Bit(argv[1]);
    const QDir folder(QString::fromLocal8Bit(argv[2]));
    QSvgRenderer renderer(source);
    // mkpath(".") creates the folder and any missing parents, and succeeds when the folder exists
    // already.
    if (!renderer.isValid() || !folder.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "%s: cannot read %s or make %s\n", argv[0], argv[1], argv[2]);
        return 1;
    }
    for (int i = 3; i < argc; ++i) {
        // toInt gives 0 for text that is not a number, so that also exits here, with no message;
        // sizes already written stay on disk.
        const int size = QString::fromLatin1(argv[i]).toInt();
        if (size <= 0)
            return 2;
        QImage picture(size, size, QImage::Format_ARGB32_Premultiplied);
        // A new QImage's pixels are not set, so it is cleared to transparent first.
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
        painter.end();
        // picture.svg at size 48 gives <output folder>/picture-48.png.
        const QString target =
            folder.filePath(QStringLiteral("%1-%2.png").arg(QFileInfo(source).completeBaseName()).arg(size));
        if (!picture.save(target, "PNG")) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], qPrintable(target));
            return 1;
        }
    }
    return 0;
}
