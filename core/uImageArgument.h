#pragma once

#include <QString>

// The image given to a launch (its first argument, or the text a later launch hands over to
// the running instance): why it cannot be taken, said the same way at start, in the running
// window and on the launch's standard error.
class TImageArgument
{
public:
    TImageArgument() = delete;

    // Why `text` is not an image that can be opened (translated): a missing file, something that
    // is not a file, a file or address without a BMP, JPEG, GIF or PNG extension. Empty when it
    // can be opened (TCurrentImage::IsAcceptedImage) and for an empty text, which names nothing.
    static QString RefusalReason(const QString& text);
};
