/*
 * Parses a gettext MO file into a hash that maps message-id bytes to translation bytes. Load
 * clears the catalogue, checks the fixed header and walks the two string tables entry by entry. It
 * fills the catalogue only once every entry and the header's charset have passed, and LoadFile
 * reads a file into Load. Translate looks ids up by their UTF-8 bytes.
 */
#include "i18n/uMoCatalogue.h"

#include <QFile>
#include <QtEndian>

namespace {
constexpr quint32 kMagic = 0x950412DE;
}

void TMoCatalogue::Clear()
{
    messages.clear();
    header.clear();
}

bool TMoCatalogue::LoadFile(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        Clear();
        return false;
    }
    return Load(file.readAll());
}

bool TMoCatalogue::Load(const QByteArray& data)
{
    Clear();
    const auto size = quint64(data.size());
    // The first 20 bytes hold five words: the magic number, the revision, the entry count and the
    // offsets of the original and translated tables.
    if (size < 20)
        return false;
    const auto* bytes = reinterpret_cast<const uchar*>(data.constData());
    // The magic number is tried in both byte orders, and the order that matches decides how every
    // later word is read.
    const bool bigEndian = qFromBigEndian<quint32>(bytes) == kMagic;
    if (!bigEndian && qFromLittleEndian<quint32>(bytes) != kMagic)
        return false;
    auto word = [&](quint64 offset) {
        return bigEndian ? qFromBigEndian<quint32>(bytes + offset)
                         : qFromLittleEndian<quint32>(bytes + offset);
    };
    // The upper 16 bits of the revision word are the major revision.
    if ((word(4) >> 16) > 1) // major revisions 0 and 1 share this layout
        return false;
    const quint64 count = word(8), originals = word(12), translations = word(16);
    // Each table entry is 8 bytes, a length followed by an offset. The sums are computed in 64
    // bits, so the 32-bit words cannot overflow them.
    if (originals + count * 8 > size || translations + count * 8 > size)
        return false;
    // A string of the table: its text up to the first NUL (a plural entry keeps its first form).
    auto string = [&](quint64 table, quint64 index, QByteArray& out) {
        const quint64 length = word(table + index * 8), offset = word(table + index * 8 + 4);
        if (offset + length > size)
            return false;
        out = QByteArray(data.constData() + offset, qsizetype(length));
        if (const qsizetype nul = out.indexOf('\0'); nul >= 0)
            out.truncate(nul);
        return true;
    };

    QHash<QByteArray, QByteArray> read;
    QByteArray headerBytes;
    for (quint64 i = 0; i < count; ++i) {
        QByteArray id, text;
        if (!string(originals, i, id) || !string(translations, i, text))
            return false;
        // The entry with the empty id is the header. An empty translation counts as untranslated
        // and is left out, and a repeated id keeps the later translation.
        if (id.isEmpty())
            headerBytes = text;
        else if (!text.isEmpty())
            read.insert(id, text);
    }
    // The header is compared in lower case, so "charset=UTF-8" matches. A catalogue without that
    // declaration fails to load.
    if (!headerBytes.toLower().contains("charset=utf-8"))
        return false;
    messages = std::move(read);
    header = QString::fromUtf8(headerBytes);
    return true;
}

QString TMoCatalogue::Translate(const QString& msgid) const
{
    const auto found = messages.constFind(msgid.toUtf8());
    return found == messages.cend() ? QString() : QString::fromUtf8(*found);
}
