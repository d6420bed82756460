/*
 * Explains why a launch argument cannot be opened, checking the cases in order. An accepted or
 * empty text gives no reason, and a remote address gets TCurrentImage's reason. A local path is
 * checked for existence, then for being a file, before its type is blamed.
 */
#include "core/uImageArgument.h"

#include "core/uCurrentImage.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {
QString Tr(const char* text)
{
    return QCoreApplication::translate("TfrmMainPelcast", text);
}
} // namespace

QString TImageArgument::RefusalReason(const QString& text)
{
    if (text.isEmpty() || TCurrentImage::IsAcceptedImage(text))
        return {};
    if (TCurrentImage::IsRemoteAddress(text))
        return TCurrentImage::RefusalReason(text);
    const QFileInfo file(text);
    if (!file.exists())
        return Tr("Cannot open \"%1\": there is no such file.").arg(text);
    if (!file.isFile())
        return Tr("Cannot open \"%1\": it is not a file.").arg(text);
    return Tr("Cannot open \"%1\": it is not a BMP, JPEG, GIF or PNG image.").arg(text);
}
