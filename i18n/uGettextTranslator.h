#pragma once

#include "i18n/uMoCatalogue.h"

#include <QTranslator>

#include <functional>

// Translates the program's texts through the gettext catalogue of the text domain "default",
// looked up by their English text. Qt asks it for every window text (retranslateUi) and for
// every message the dialog service shows.
class TGettextTranslator : public QTranslator
{
    Q_OBJECT
public:
    explicit TGettextTranslator(QObject* parent = nullptr);

    // Binds the domain to `localeFolder` for `language`: the catalogue
    // <localeFolder>/<language>/LC_MESSAGES/default.mo, else the one under the language's
    // first two letters. False (no translation) when neither is a usable catalogue.
    bool Bind(const QString& localeFolder, const QString& language);

    // The text with carriage returns removed is looked up; its translation comes back with a
    // carriage return before each line feed. Null when the catalogue has no entry.
    QString Translate(const QString& text) const;

    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override { return catalogue.IsEmpty(); }

    // The language of the run, in the usual order: the first entry of $LANGUAGE (a list
    // separated by ":") that has a catalogue, else the first of $LC_ALL, $LC_MESSAGES and $LANG
    // that is set, each up to its first ".", else the user's locale as ll_CC. `hasCatalogue`
    // tells whether a language has a catalogue (ll_CC or ll); by default the ones the program
    // carries: English, its own texts, and the embedded French.
    static QString ChooseLanguage(const std::function<bool(const QString&)>& hasCatalogue = {});
    // Writes the embedded French catalogue to <settingsFolder>locale/fr/LC_MESSAGES/default.mo,
    // replacing what is there. Returns silently when the folder cannot be made; throws when the
    // file cannot be written.
    static void ExtractTranslations(const QString& settingsFolder);
    // Binds the domain to <settingsFolder>locale for the language of the run and installs the
    // translator in the application, in place of one installed before.
    static void InstallTranslations(const QString& settingsFolder);
    // Installs a translator over the embedded catalogue, for a launch that only hands over and
    // ends: it writes nothing to the settings folder.
    static void InstallEmbeddedTranslations();
    // `text` in the language of the run from the embedded catalogue, for a message shown before
    // the settings folder (and so the installed catalogue) exists; the text itself otherwise.
    static QString TranslateEmbedded(const QString& text);

private:
    TMoCatalogue catalogue;
};
