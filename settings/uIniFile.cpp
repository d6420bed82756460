/*
 * Loads an INI-style settings file into sections of trimmed lines, answers reads and writes
 * against those lines, and writes the whole file back. SetText finds the encoding from a
 * byte-order mark or by trying the system decoder, then splits the text into sections. Text
 * reverses this in the same encoding with CRLF line ends. Lookups go through FindSection and
 * IndexOfKey, which take the first case-insensitive match, and the typed reads and writes pass
 * through ReadString and WriteString. UpdateFile serialises with Text and replaces the file
 * through a temporary one.
 */
#include "settings/uIniFile.h"

#include "settings/uWindows1252.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QThread>

#include <cstdio>

namespace {

// Marks recognised at the start of the file; they are stripped when read and put back by Text.
const QByteArray kBomUtf8("\xEF\xBB\xBF", 3);
const QByteArray kBomUtf16LE("\xFF\xFE", 2);
const QByteArray kBomUtf16BE("\xFE\xFF", 2);

// Spaces and control characters around a line, a name or a value do not count.
QString Trim(QStringView s)
{
    // Everything up to 0x20 counts, so tabs and a stray carriage return go too; a line of blanks
    // becomes empty.
    qsizetype begin = 0, end = s.size();
    while (begin < end && s[begin].unicode() <= 0x20)
        ++begin;
    while (end > begin && s[end - 1].unicode() <= 0x20)
        --end;
    return s.sliced(begin, end - begin).toString();
}

// Locale and Windows-1252 both give the system codec; Text never encodes Windows-1252 through it,
// and SetText falls back from it to Windows1252::Decode.
QStringConverter::Encoding Converter(TIniFile::TEncoding encoding)
{
    switch (encoding) {
    case TIniFile::TEncoding::Utf8:
        return QStringConverter::Utf8;
    case TIniFile::TEncoding::Utf16LE:
        return QStringConverter::Utf16LE;
    case TIniFile::TEncoding::Utf16BE:
        return QStringConverter::Utf16BE;
    case TIniFile::TEncoding::Locale:
    case TIniFile::TEncoding::Windows1252:
        break;
    }
    return QStringConverter::System;
}

// Test builds stall a save between writing and committing, so that a test can kill the
// process at that moment; nothing sets this in normal use.
void StallBeforeCommitForTests()
{
    bool ok = false;
    // A missing or non-numeric variable gives ok false and no stall; a stall is capped at one
    // minute.
    const int ms = qEnvironmentVariableIntValue("VELBROOK_SAVE_STALL_MS", &ok);
    if (ok && ms > 0) {
        std::fputs("settings written, commit pending\n", stderr);
        QThread::msleep(qMin(ms, 60000));
    }
}

} // namespace

// A missing file leaves no sections and the Locale encoding.
TIniFile::TIniFile(const QString& fileName) : sFileName(fileName)
{
    // A symbolic link to a file not made yet counts as a missing file too.
    if (!QFileInfo::exists(fileName))
        return;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EIniFileError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, file.errorString()));
    SetText(file.readAll());
}

void TIniFile::SetText(const QByteArray& bytes)
{
    QByteArrayView body(bytes);
    // The UTF-8 mark is tested first; the two UTF-16 marks cannot both match.
    if (bytes.startsWith(kBomUtf8)) {
        encoding = TEncoding::Utf8;
        body = body.sliced(kBomUtf8.size());
    } else if (bytes.startsWith(kBomUtf16LE)) {
        encoding = TEncoding::Utf16LE;
        body = body.sliced(kBomUtf16LE.size());
    } else if (bytes.startsWith(kBomUtf16BE)) {
        encoding = TEncoding::Utf16BE;
        body = body.sliced(kBomUtf16BE.size());
    } else {
        encoding = TEncoding::Locale;
    }
    // The mark is already sliced off; ConvertInitialBom keeps a second one in the text as a
    // character instead of dropping it.
    QStringDecoder decoder(Converter(encoding),
                           QStringConverter::Flag::ConvertInitialBom | QStringConverter::Flag::Stateless);
    QString text = decoder.decode(body);
    // Only an unmarked file falls back; a marked file keeps its encoding even with bad bytes.
    if (encoding == TEncoding::Locale && decoder.hasError()) {
        encoding = TEncoding::Windows1252;
        text = Windows1252::Decode(body);
    }

    // Splitting on LF and then on CR accepts CRLF, LF and bare CR line ends; empty pieces are
    // skipped like blank lines.
    sections.clear();
    TSection* current = nullptr;
    for (const QStringView rawLine : QStringView(text).tokenize(u'\n')) {
        for (const QStringView part : rawLine.tokenize(u'\r')) {
            const QString line = Trim(part);
            if (line.isEmpty() || line.startsWith(u';'))
                continue;
            // The size check keeps a lone "[" from counting, since it both starts and ends with a
            // bracket. "[ Main ]" gives the section "Main".
            if (line.startsWith(u'[') && line.endsWith(u']') && line.size() >= 2) {
                sections.append({Trim(QStringView(line).sliced(1, line.size() - 2)), {}});
                current = &sections.last();
            } else if (current) {
                // Spaces around "=" are removed, so " Port = 21 " becomes "Port=21"; a line
                // without "=" is kept unchanged.
                const qsizetype eq = line.indexOf(u'=');
                current->lines.append(eq < 0 ? line
                                             : Trim(QStringView(line).first(eq)) + u'=' +
                                                   Trim(QStringView(line).sliced(eq + 1)));
            }
        }
    }
}

QByteArray TIniFile::Text() const
{
    // Each section is written as its header, its lines and a blank line, all with CRLF ends.
    QString text;
    for (const TSection& section : sections) {
        text += u'[' + section.name + QStringLiteral("]\r\n");
        for (const QString& line : section.lines)
            text += line + QStringLiteral("\r\n");
        text += QStringLiteral("\r\n");
    }
    if (encoding == TEncoding::Windows1252) {
        QByteArray bytes;
        // Encode fails on a character outside the code page; the encoding field stays Windows1252,
        // since Text is const.
        return Windows1252::Encode(text, bytes) ? bytes : kBomUtf8 + text.toUtf8();
    }
    // Locale text goes out through the system codec without a mark, as it was read.
    QStringEncoder encoder(Converter(encoding));
    QByteArray bytes = encoder.encode(text);
    switch (encoding) {
    case TEncoding::Utf8:
        return kBomUtf8 + bytes;
    case TEncoding::Utf16LE:
        return kBomUtf16LE + bytes;
    case TEncoding::Utf16BE:
        return kBomUtf16BE + bytes;
    case TEncoding::Locale:
    case TEncoding::Windows1252:
        break;
    }
    return bytes;
}

const TIniFile::TSection* TIniFile::FindSection(const QString& name) const
{
    // The first section with the name wins; a later duplicate is kept in the file but never read
    // or written.
    for (const TSection& section : sections)
        if (section.name.compare(name, Qt::CaseInsensitive) == 0)
            return &section;
    return nullptr;
}

// Only the part before the first "=" is compared, so a line without "=" never matches a key; the
// first match wins.
qsizetype TIniFile::IndexOfKey(const QStringList& lines, const QString& key)
{
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const qsizetype eq = lines[i].indexOf(u'=');
        if (eq >= 0 && QStringView(lines[i]).first(eq).compare(key, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

bool TIniFile::SectionExists(const QString& section) const
{
    return FindSection(section) != nullptr;
}

bool TIniFile::ValueExists(const QString& section, const QString& key) const
{
    const TSection* s = FindSection(section);
    return s && IndexOfKey(s->lines, key) >= 0;
}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& defaultValue) const
{
    const TSection* s = FindSection(section);
    const qsizetype i = s ? IndexOfKey(s->lines, key) : -1;
    if (i < 0)
        return defaultValue;
    const QString& line = s->lines[i];
    // The value is everything after the first "=", so "a=b=c" gives "b=c". A key with an empty
    // value gives an empty string, not the default.
    return line.mid(line.indexOf(u'=') + 1);
}

// Accepts an optional sign, then an optional "$" or "0x" prefix, then at least one digit, with no
// spaces: "-$1" gives -1, "$FFFFFFFF" gives -1 and "2147483648" fails.
bool TIniFile::ParseInteger(const QString& text, int& value)
{
    QStringView s(text);
    bool negative = false;
    if (s.startsWith(u'-') || s.startsWith(u'+')) {
        negative = s.front() == u'-';
        s = s.sliced(1);
    }
    int base = 10;
    if (s.startsWith(u'$')) {
        base = 16;
        s = s.sliced(1);
    } else if (s.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        base = 16;
        s = s.sliced(2);
    }
    if (s.isEmpty())
        return false;
    qint64 magnitude = 0;
    for (const QChar c : s) {
        const char16_t u = c.unicode();
        int digit = -1;
        if (u >= u'0' && u <= u'9')
            digit = u - u'0';
        else if (base == 16 && u >= u'a' && u <= u'f')
            digit = u - u'a' + 10;
        else if (base == 16 && u >= u'A' && u <= u'F')
            digit = u - u'A' + 10;
        if (digit < 0)
            return false;
        // The check after each digit keeps magnitude below 2^36, well inside qint64.
        magnitude = magnitude * base + digit;
        if (magnitude > 0xFFFFFFFFLL)
            return false;
    }
    // Hexadecimal spans the whole 32 bits ($FFFFFFFF is -1); decimal must fit a signed integer.
    if (base == 10 && magnitude > (negative ? 0x80000000LL : 0x7FFFFFFFLL))
        return false;
    const qint64 v = negative ? -magnitude : magnitude;
    // Casting through unsigned types makes values above 0x7FFFFFFF wrap to negative ints:
    // 4294967295 becomes -1.
    value = int(quint32(quint64(v)));
    return true;
}

int TIniFile::ReadInteger(const QString& section, const QString& key, int defaultValue) const
{
    int value = 0;
    // A missing key reads as an empty text, which fails to parse and gives the default.
    return ParseInteger(ReadString(section, key, QString()), value) ? value : defaultValue;
}

bool TIniFile::ReadBool(const QString& section, const QString& key, bool defaultValue) const
{
    // The default passes through as 1 or 0; "2" reads as true and "yes" gives the default.
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    // The same first case-insensitive match as FindSection, but on the writable list.
    auto s = std::find_if(sections.begin(), sections.end(), [&](const TSection& x) {
        return x.name.compare(section, Qt::CaseInsensitive) == 0;
    });
    if (s == sections.end()) {
        // A new section takes the name as given and goes at the end of the file.
        sections.append({section, {}});
        s = sections.end() - 1;
    }
    // The key is written as given: writing "port" over "Port=21" puts a "port=" line in its place.
    const QString line = key + u'=' + value;
    const qsizetype i = IndexOfKey(s->lines, key);
    if (i >= 0)
        s->lines[i] = line;
    else
        s->lines.append(line);
}

void TIniFile::WriteInteger(const QString& section, const QString& key, int value)
{
    WriteString(section, key, QString::number(value));
}

void TIniFile::WriteBool(const QString& section, const QString& key, bool value)
{
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

// QSaveFile writes to a temporary file and renames it over the target on commit; when fail throws,
// the uncommitted temporary is discarded and the old file stays.
void TIniFile::UpdateFile() const
{
    // A settings file that is a symbolic link is written through: the link stays, and the file
    // it points at is replaced.
    QSaveFile file(sFileName);
    auto fail = [&] {
        throw EIniFileError(
            QStringLiteral("Cannot create file \"%1\". %2").arg(sFileName, file.errorString()));
    };
    if (!file.open(QIODevice::WriteOnly))
        fail();
    // The file holds the FTP account: it is for its owner's eyes only, whatever mode an earlier
    // file had. The mode is set before a byte is written.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray bytes = Text();
    // The bytes are buffered: a full disk shows only when they are flushed, and a commit after
    // a failed flush would replace the file with a truncated one.
    if (file.write(bytes) != bytes.size() || !file.flush())
        fail();
    // The stall sits after the data is flushed and before the rename, the point where a crash must
    // leave the old file intact.
    StallBeforeCommitForTests();
    if (!file.commit())
        fail();
}
