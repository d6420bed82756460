// The message catalogue reader and the translator's look-up, for any catalogue file.
#include "i18n/uGettextTranslator.h"
#include "i18n/uMoCatalogue.h"
#include "tests/fuzz/uFuzzSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::EnsureApplication(Fuzz::TApp::Core);
    static QTemporaryDir folder;
    static const QString file = [] {
        QDir().mkpath(folder.path() + QStringLiteral("/fr/LC_MESSAGES"));
        return folder.path() + QStringLiteral("/fr/LC_MESSAGES/default.mo");
    }();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    TMoCatalogue catalogue;
    const bool loaded = catalogue.Load(bytes);
    Fuzz::Check(loaded || catalogue.IsEmpty(), "a refused catalogue is empty");
    // Texts the input itself holds are the likeliest message ids.
    for (const QByteArray& part : bytes.split('\0'))
        catalogue.Translate(QString::fromUtf8(part));

    // The translator reads the same bytes from its catalogue file.
    QFile out(file);
    Fuzz::Check(out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(bytes) == bytes.size(),
                "the catalogue file is written");
    out.close();
    TGettextTranslator translator;
    Fuzz::Check(translator.Bind(folder.path(), QStringLiteral("fr_FR")) == loaded,
                "the translator takes the catalogues the reader takes");
    for (const QByteArray& part : bytes.split('\0')) {
        const QString text = QString::fromUtf8(part);
        const QString translated = translator.Translate(text);
        // Each line feed of a translation comes with its carriage return.
        Fuzz::Check(translated.count(u'\n') == translated.count(QStringLiteral("\r\n")),
                    "translations end their lines with CR LF", translated);
        translator.translate("Context", part.constData());
    }
    return 0;
}
