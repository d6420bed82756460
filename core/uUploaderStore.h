#pragma once

#include "core/uCustomUploader.h"

#include <QString>
#include <QStringList>

// The imported custom uploaders: one file NAME.sxcu each in <settings folder>/uploaders/, the
// folder 0700 and the files 0600, since they hold the hosts' tokens. A file is checked when it
// is imported and stored as the uploader was understood (TCustomUploaderFile::Write).
// Every failure throws EUploaderError in the user's words.
class TUploaderStore
{
public:
    // `settingsFolder` ends with "/" (TSettingsFile::GetSettingsFolder).
    explicit TUploaderStore(const QString& settingsFolder);

    QString Folder() const { return folder; }

    // Reads and checks the file, and keeps it under the uploader's Name (else the file's own
    // name without its extension), replacing an uploader of that name. Returns the name.
    QString Import(const QString& fileName);
    // The names kept, in alphabetical order, capitals or not.
    QStringList Names() const;
    TCustomUploader Load(const QString& name) const;
    // Writes the uploader to `fileName` (0600: it holds tokens).
    void Export(const QString& name, const QString& fileName) const;
    void Remove(const QString& name);

    // Throws when `name` cannot name a file of the folder: empty, "/" or "\", a control
    // character, a leading dot or space, or longer than 100 characters.
    static void CheckName(const QString& name);

private:
    QString PathOf(const QString& name) const;
    void MakeFolder() const;

    QString folder;
};
