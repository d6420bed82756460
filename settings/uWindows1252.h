#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// The Windows-1252 code page, the one that settings files written without a byte-order mark on
// Windows come in. Every one of the 256 bytes reads as its own character (the five bytes the
// code page leaves undefined read as the control characters of the same value, as Windows reads
// them), so a text read and written back keeps its bytes exactly.
namespace Windows1252 {
QString Decode(QByteArrayView bytes);
// False, with `bytes` unspecified, when the text holds a character the code page cannot hold.
bool Encode(QStringView text, QByteArray& bytes);
} // namespace Windows1252
