// The settings file reader and writer: any bytes read, written and read again give the same
// file, and a value written reads back as written.
#include "settings/uIniFile.h"
#include "tests/fuzz/uFuzzSupport.h"

#include <QStringDecoder>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::EnsureApplication(Fuzz::TApp::Core);
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    TIniFile first;
    first.SetText(bytes);
    const QByteArray written = first.Text();
    TIniFile second;
    second.SetText(written);
    // A Windows-1252 file whose write happens to be valid UTF-8 (its only other bytes were in
    // lines that are dropped) reads as UTF-8 next time; its bytes stay the same all the same.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    (void)utf8.decode(written);
    Fuzz::Check(!utf8.hasError() || second.Encoding() == first.Encoding(), "the encoding survives a write");
    Fuzz::Check(second.Text() == written, "read, write, read again gives the same file",
                QString::fromLatin1(written.toHex()));

    // The reader's integer rule on the whole input, and a number written reads back.
    int value = 0;
    TIniFile::ParseInteger(QString::fromUtf8(bytes), value);
    second.WriteInteger(QStringLiteral("Main"), QStringLiteral("Number"), value);

    // A value of one line without outer blanks (what the program stores) reads back as written,
    // in whatever encoding the file has, and leaves every other line as it was.
    QString text = QString::fromUtf8(bytes);
    text.truncate(qMin(text.indexOf(u'\n') < 0 ? text.size() : text.indexOf(u'\n'),
                       text.indexOf(u'\r') < 0 ? text.size() : text.indexOf(u'\r')));
    while (!text.isEmpty() && text.back().unicode() <= 0x20)
        text.chop(1);
    while (!text.isEmpty() && text.front().unicode() <= 0x20)
        text.remove(0, 1);
    if (second.Encoding() == TIniFile::TEncoding::Locale || second.Encoding() == TIniFile::TEncoding::Utf8) {
        second.WriteString(QStringLiteral("Main"), QStringLiteral("Editor"), text);
        TIniFile third;
        third.SetText(second.Text());
        Fuzz::Check(third.ReadString(QStringLiteral("main"), QStringLiteral("EDITOR"), QString()) == text,
                    "a written value reads back", text);
        Fuzz::Check(third.ReadInteger(QStringLiteral("Main"), QStringLiteral("Number"), ~value) == value,
                    "a written number reads back");
        Fuzz::Check(third.Text() == second.Text(), "the file with the value written reads back whole");
    }
    return 0;
}
