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
        // The translator looks a text up without its carriage returns.
        if (!text.contains(u'\r'))
            Fuzz::Check(translated == catalogue.Translate(text),
                        "the translator finds what the catalogue holds");
        // A text asked with CR LF line ends finds the entry without CRs and gets CR LF back.
        if (text.contains(u'\n') && !text.contains(u'\r')) {
            const QString withReturns =
                translator.Translate(QString(text).replace(u'\n', QStringLiteral("\r\n")));
            Fuzz::Check(withReturns.isNull() == translated.isNull() &&
                            withReturns.count(u'\n') == withReturns.count(QStringLiteral("\r\n")) &&
                            QString(withReturns).remove(u'\r') == QString(translated).remove(u'\r'),
                        "translations of texts with CR LF end their lines with CR LF", withReturns);
        }
        translator.translate("Context", part.constData());
    }
    return 0;
}
