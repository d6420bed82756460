/*
 * Maps bytes to characters one for one: bytes 0x80 to 0x9F go through the table, every other byte
 * keeps its own value. Encode tests the direct ranges first and only then searches the table.
 */
#include "settings/uWindows1252.h"

#include <algorithm>
#include <array>

namespace {
// Bytes 0x80 to 0x9F; the others are the characters of the same value (ASCII and Latin-1).
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
} // namespace

QString Windows1252::Decode(QByteArrayView bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const quint8 b = quint8(bytes[i]);
        text[i] = QChar(b >= 0x80 && b < 0xA0 ? kHighControls[b - 0x80] : char16_t(b));
    }
    return text;
}

bool Windows1252::Encode(QStringView text, QByteArray& bytes)
{
    // One byte per UTF-16 unit, so the text and the bytes have the same length.
    bytes.resize(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // Characters 0x80 to 0x9F are left out here because those bytes stand for the table's
        // characters.
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            bytes[i] = char(c);
            continue;
        }
        const auto* found = std::find(kHighControls.begin(), kHighControls.end(), c);
        if (found == kHighControls.end())
            return false;
        // The table position plus 0x80 gives the byte.
        bytes[i] = char(0x80 + (found - kHighControls.begin()));
    }
    return true;
}
