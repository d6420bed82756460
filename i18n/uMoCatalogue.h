#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

// A GNU gettext message catalogue (MO file) in memory: message ids and their translations,
// UTF-8 encoded. Either byte order is read.
class TMoCatalogue
{
public:
    // False, leaving the catalogue empty, for data that is not a well-formed catalogue or
    // whose header does not declare charset=UTF-8.
    bool Load(const QByteArray& data);
    bool LoadFile(const QString& fileName);
    void Clear();

    bool IsEmpty() const { return messages.isEmpty(); }
    qsizetype Count() const { return messages.size(); }
    QString Header() const { return header; }
    // The translation of the message id; a null string when the catalogue has none.
    QString Translate(const QString& msgid) const;

private:
    QHash<QByteArray, QByteArray> messages;
    QString header;
};
