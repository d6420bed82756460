/*
 * Chooses the language of the run and installs gettext-based translators in the application.
 * ChooseLanguage picks a language from the environment or the system locale. InstallTranslations
 * then looks for the matching catalogue under the settings folder and installs Qt's own
 * translations plus a TGettextTranslator bound to that catalogue. InstallEmbeddedTranslations and
 * TranslateEmbedded use the French catalogue built into the resources, and ExtractTranslations
 * writes that catalogue to where InstallTranslations looks. File-scope pointers track the
 * installed translators so that a later install deletes the earlier ones.
 */
#include "i18n/uGettextTranslator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QSaveFile>

#include <stdexcept>

namespace {
// These are guarded pointers that become null when their object is deleted, so deleting them again
// does nothing.
QPointer<TGettextTranslator> installed;
QPointer<QTranslator> toolkit;
} // namespace

TGettextTranslator::TGettextTranslator(QObject* parent) : QTranslator(parent) {}

bool TGettextTranslator::Bind(const QString& localeFolder, const QString& language)
{
    // The catalogue is cleared first, so a failed bind leaves it empty.
    catalogue.Clear();
    if (language.isEmpty())
        return false;
    const QString folder = localeFolder.endsWith(u'/') ? localeFolder : localeFolder + u'/';
    // For example, "fr_CA" tries fr_CA/LC_MESSAGES/default.mo and then fr/LC_MESSAGES/default.mo.
    // For a two-letter language both tries name the same file.
    for (const QString& code : {language, language.left(2)})
        if (catalogue.LoadFile(folder + code + QStringLiteral("/LC_MESSAGES/default.mo")))
            return true;
    return false;
}

QString TGettextTranslator::Translate(const QString& text) const
{
    if (!text.contains(u'\r'))
        return catalogue.Translate(text);
    // For example, "A\r\nB" is looked up as "A\nB", and a translation "X\nY" comes back as
    // "X\r\nY". A "\r\n" already in the translation is kept as it is.
    QString translation = catalogue.Translate(QString(text).remove(u'\r'));
    if (translation.isNull())
        return translation;
    QString withReturns;
    withReturns.reserve(translation.size() + 8);
    for (qsizetype i = 0; i < translation.size(); ++i) {
        if (translation[i] == u'\n' && (i == 0 || translation[i - 1] != u'\r'))
            withReturns += u'\r';
        withReturns += translation[i];
    }
    return withReturns;
}

// Context, disambiguation and plural count are ignored, so texts are keyed by their source text
// alone. A null result lets Qt ask the next installed translator.
QString TGettextTranslator::translate(const char*, const char* sourceText, const char*, int) const
{
    return sourceText ? Translate(QString::fromUtf8(sourceText)) : QString();
}

namespace {
// English is the texts' own language: it needs no catalogue.
bool IsEnglish(const QString& language)
{
    return language.left(2) == QLatin1String("en") || language == QLatin1String("C") ||
           language == QLatin1String("POSIX");
}
} // namespace

QString TGettextTranslator::ChooseLanguage(const std::function<bool(const QString&)>& hasCatalogue)
{
    const auto has = [&hasCatalogue](const QString& language) {
        if (IsEnglish(language))
            return true;
        // Without a callback, only the languages the program carries are accepted: English and
        // anything starting with "fr".
        return hasCatalogue ? hasCatalogue(language) : language.left(2) == QLatin1String("fr");
    };
    // A list of preferences: the first that can be met wins, English included.
    const QStringList preferred = qEnvironmentVariable("LANGUAGE").split(u':', Qt::SkipEmptyParts);
    // Each entry loses its ".encoding" part. With LANGUAGE="de_DE:fr_FR.UTF-8" and the default
    // test, de_DE fails and "fr_FR" is chosen.
    for (const QString& entry : preferred) {
        const QString language = entry.section(u'.', 0, 0);
        if (!language.isEmpty() && has(language))
            return language;
    }
    // These variables are used as soon as one is set, without checking for a catalogue.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString value = qEnvironmentVariable(name);
        if (!value.isEmpty())
            return value.section(u'.', 0, 0);
    }
    return QLocale::system().name(); // "fr_FR"
}

void TGettextTranslator::ExtractTranslations(const QString& settingsFolder)
{
    const QString folder = settingsFolder + QStringLiteral("locale/fr/LC_MESSAGES/");
    if (!QDir().mkpath(folder))
        return; // no catalogue: the program runs in English
    const QString fileName = folder + QStringLiteral("default.mo");
    // The old file is removed first. QSaveFile then writes to a temporary file that commit() moves
    // into place, so a failed write leaves no partial catalogue.
    QFile::remove(fileName);

    QFile embedded(QStringLiteral(":/fr_FR"));
    QSaveFile file(fileName);
    if (!embedded.open(QIODevice::ReadOnly) || !file.open(QIODevice::WriteOnly) ||
        file.write(embedded.readAll()) != embedded.size() || !file.commit())
        throw std::runtime_error(
            QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, file.errorString()).toStdString());
}

void TGettextTranslator::InstallTranslations(const QString& settingsFolder)
{
    delete installed; // binding again closes the catalogue opened before
    const QString localeFolder = settingsFolder + QStringLiteral("locale/");
    // A language counts as having a catalogue when its ll_CC or two-letter folder holds a
    // default.mo file, which matches the two tries in Bind.
    const QString language = ChooseLanguage([&localeFolder](const QString& code) {
        for (const QString& folder : {code, code.left(2)})
            if (QFileInfo(localeFolder + folder + QStringLiteral("/LC_MESSAGES/default.mo")).isFile())
                return true;
        return false;
    });
    // The toolkit's own texts (the file dialog, standard buttons) in the same language when
    // the system has them; installed first, so the program's catalogue is asked before it.
    delete toolkit;
    // Qt asks the most recently installed translator first, so this one goes in before the
    // program's. It is parented to the application and kept even when no qtbase file loads, but it
    // is installed only when one does.
    toolkit = new QTranslator(QCoreApplication::instance());
    if (toolkit->load(QLocale(language), QStringLiteral("qtbase"), QStringLiteral("_"),
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(toolkit);
    auto* translator = new TGettextTranslator(QCoreApplication::instance());
    installed = translator;
    // The result of Bind is not checked, so when no catalogue exists the translator is installed
    // empty.
    translator->Bind(localeFolder, language);
    QCoreApplication::installTranslator(translator);
}

void TGettextTranslator::InstallEmbeddedTranslations()
{
    delete installed;
    auto* translator = new TGettextTranslator(QCoreApplication::instance());
    installed = translator;
    // The embedded catalogue is the French one.
    QFile embedded(QStringLiteral(":/fr_FR"));
    // The catalogue is loaded only for a French run; otherwise the translator is installed empty.
    if (ChooseLanguage().left(2) == QLatin1String("fr") && embedded.open(QIODevice::ReadOnly))
        translator->catalogue.Load(embedded.readAll());
    QCoreApplication::installTranslator(translator);
}

QString TGettextTranslator::TranslateEmbedded(const QString& text)
{
    // The embedded catalogue is the French one.
    if (ChooseLanguage().left(2) != QLatin1String("fr"))
        return text;
    QFile embedded(QStringLiteral(":/fr_FR"));
    // A fresh catalogue is loaded from the resource on every call.
    TMoCatalogue catalogue;
    if (!embedded.open(QIODevice::ReadOnly) || !catalogue.Load(embedded.readAll()))
        return text;
    const QString translation = catalogue.Translate(text);
    return translation.isNull() ? text : translation;
}
