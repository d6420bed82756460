// The settings value cipher: any stored text deciphers without harm, and any text enciphers
// and deciphers back to itself. The cipher reaches libcrypto at run time (dlopen), as the
// program does.
#include "settings/uKey.h"
#include "tests/fuzz/uFuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::EnsureApplication(Fuzz::TApp::Core);
    Fuzz::TReader in(data, size);
    const int keyLength = in.Byte() % 8;
    QString key;
    for (int i = 0; i < keyLength; ++i)
        key += QChar(char16_t(in.Word()));
    const QByteArray rest = in.Rest();

    // A stored value as the settings file gives it, and as any UTF-16 text.
    TKey::Decrypt(QString::fromUtf8(rest), key);
    const QString any =
        QString::fromUtf16(reinterpret_cast<const char16_t*>(rest.constData()), rest.size() / 2);
    TKey::Decrypt(any, key);

    const QString stored = TKey::Encrypt(any, key);
    Fuzz::Check(any.isEmpty() || !stored.isEmpty(), "a text enciphers (libcrypto was loaded)");
    Fuzz::Check(stored.size() == (any.size() * 2 + 2) / 3 * 4,
                "the stored form is Base64 of the UTF-16 bytes");
    Fuzz::Check(TKey::Decrypt(stored, key) == any, "a text deciphers back to itself", any);
    return 0;
}
