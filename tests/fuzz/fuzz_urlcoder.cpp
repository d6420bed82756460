// The address decoder and encoder of the shortening service.
#include "net/uUrlCoder.h"
#include "tests/fuzz/uFuzzSupport.h"

#include <QRegularExpression>

#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::EnsureApplication(Fuzz::TApp::Core);
    const QString address = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString decoded = TUrlCoder::Decode(address);
    QString once;
    try {
        once = TUrlCoder::ShortenRequest(QStringLiteral("https://s.example"), address);
    } catch (const std::runtime_error&) {
        return 0; // no scheme or no host: refused with an error
    }
    const QString encoded = TUrlCoder::Encode(decoded);
    // The request carries the encoded address, with the characters that would end the service's
    // parameter escaped, and nothing after it that could.
    const QString prefix = QStringLiteral("https://s.example/api-create.php?url=");
    Fuzz::Check(once.startsWith(prefix), "the request asks the service", once);
    const QString value = once.mid(prefix.size());
    QString expected = encoded;
    expected.replace(u'&', QLatin1String("%26"))
        .replace(u'+', QLatin1String("%2B"))
        .replace(u'#', QLatin1String("%23"));
    Fuzz::Check(value.startsWith(expected), "the request carries the encoded address", once);
    Fuzz::Check(!value.contains(u'&') && !value.contains(u'#') && !value.contains(u'+'),
                "nothing in the address ends the service's parameter", once);
    // Everything after the host is plain printable ASCII.
    const qsizetype hostEnd = encoded.indexOf(u'/', encoded.indexOf(QLatin1String("://")) + 3);
    for (qsizetype i = hostEnd < 0 ? encoded.size() : hostEnd; i < encoded.size(); ++i)
        Fuzz::Check(encoded[i].unicode() > 0x20 && encoded[i].unicode() < 0x7F, "the path is encoded",
                    encoded);
    // An address that is already encoded is not encoded twice. The host is passed as it stands:
    // one holding "%" or ":" reads differently the second time.
    const QString authority = encoded.left(hostEnd);
    if (!authority.mid(authority.indexOf(QLatin1String("://")) + 3)
             .contains(QRegularExpression(QStringLiteral("[%:@]"))))
        Fuzz::Check(TUrlCoder::Encode(TUrlCoder::Decode(encoded)) == encoded, "encoding is stable", encoded);
    return 0;
}
