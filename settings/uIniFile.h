#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <stdexcept>

// A settings file that cannot be read or written; the text names the file and the reason.
class EIniFileError : public std::runtime_error
{
public:
    explicit EIniFileError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// The settings file held in memory. Reading keeps what the program does not know (other
// sections, other keys, lines without "="); comments, blank lines and lines before the first
// section are dropped. Writing replaces a key's line in place, adds a new key at the end of its
// section and a new section at the end of the file. Names match without regard to letter case.
class TIniFile
{
public:
    // Utf8, Utf16LE and Utf16BE carry their byte-order mark. A file without a mark is read in
    // the system's code page (UTF-8) when its bytes are valid UTF-8, else as Windows-1252, the
    // code page such files come from; either is written back as it was read.
    enum class TEncoding { Locale, Windows1252, Utf8, Utf16LE, Utf16BE };

    TIniFile() = default;
    // Reads the file; a missing file counts as empty. A file that exists but cannot be read throws.
    explicit TIniFile(const QString& fileName);

    QString FileName() const { return sFileName; }
    TEncoding Encoding() const { return encoding; }

    // The file's bytes as read from disk, and back. A Windows-1252 file that has come to hold a
    // character the code page cannot hold is written as UTF-8 with its mark: the text of every
    // value survives, and the mark tells every reader the encoding.
    void SetText(const QByteArray& bytes);
    QByteArray Text() const;

    bool SectionExists(const QString& section) const;
    bool ValueExists(const QString& section, const QString& key) const;
    QString ReadString(const QString& section, const QString& key, const QString& defaultValue) const;
    // Decimal, or hexadecimal after "$" or "0x"; any other text gives the default.
    int ReadInteger(const QString& section, const QString& key, int defaultValue) const;
    // Read as an integer: anything but 0 is on.
    bool ReadBool(const QString& section, const QString& key, bool defaultValue) const;

    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, int value);
    void WriteBool(const QString& section, const QString& key, bool value);

    // Rewrites the whole file atomically: either the old file or the new one is on disk, never
    // a part of it. The file is left readable and writable by its owner only (0600); a symbolic
    // link is written through. Throws when it cannot be written.
    void UpdateFile() const;

    // The integer rule of ReadInteger, for a whole text.
    static bool ParseInteger(const QString& text, int& value);

private:
    struct TSection
    {
        QString name;
        QStringList lines; // "key=value" or a line the program does not know
    };
    const TSection* FindSection(const QString& name) const;
    static qsizetype IndexOfKey(const QStringList& lines, const QString& key);

    QString sFileName;
    TEncoding encoding = TEncoding::Locale;
    QList<TSection> sections;
};
