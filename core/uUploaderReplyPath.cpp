#include "core/uUploaderReplyPath.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QXmlStreamReader>

#include <cmath>

namespace {
QString JsonText(const QJsonValue& v)
{
    switch (v.type()) {
    case QJsonValue::String:
        return v.toString();
    case QJsonValue::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        // Whole numbers as integers: an identifier 123456 must not come out as 123456.0 or 1.23456e+05.
        const double d = v.toDouble();
        if (std::floor(d) == d && std::fabs(d) < 9007199254740992.0)
            return QString::number(qint64(d));
        return QString::number(d, 'g', 17);
    }
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    default:
        return QString();
    }
}

struct TElement
{
    QString Name;
    QList<QPair<QString, QString>> Attributes;
    QString Text;
    QList<int> Children;
};

void Descendants(const QList<TElement>& all, int from, QList<int>& out)
{
    for (int child : all[from].Children) {
        out.append(child);
        Descendants(all, child, out);
    }
}
} // namespace

namespace TUploaderReplyPath {
QString Json(const QByteArray& json, const QString& path)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        return QString();
    QJsonValue v = doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
    const QString p = path.trimmed();
    qsizetype i = p.startsWith(u'$') ? 1 : 0;
    while (i < p.size()) {
        if (p[i] == u'.') {
            ++i;
            continue;
        }
        if (p[i] == u'[') {
            const qsizetype end = p.indexOf(u']', i);
            if (end < 0)
                return QString();
            const QString inner = p.mid(i + 1, end - i - 1).trimmed();
            i = end + 1;
            if (inner.size() >= 2 && (inner.front() == u'\'' || inner.front() == u'"') &&
                inner.back() == inner.front()) {
                v = v.toObject().value(inner.mid(1, inner.size() - 2));
                continue;
            }
            bool number = false;
            qsizetype index = inner.toLongLong(&number);
            const QJsonArray array = v.toArray();
            if (!number || !v.isArray())
                return QString();
            if (index < 0)
                index += array.size();
            if (index < 0 || index >= array.size())
                return QString();
            v = array.at(index);
            continue;
        }
        qsizetype end = i;
        while (end < p.size() && p[end] != u'.' && p[end] != u'[')
            ++end;
        if (!v.isObject())
            return QString();
        v = v.toObject().value(p.mid(i, end - i));
        i = end;
    }
    return JsonText(v);
}

QString Xml(const QByteArray& xml, const QString& path)
{
    QList<TElement> all{TElement{}};
    QList<int> open{0};
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            TElement e;
            e.Name = reader.name().toString();
            for (const QXmlStreamAttribute& a : reader.attributes())
                e.Attributes.append({a.name().toString(), a.value().toString()});
            all.append(e);
            all[open.last()].Children.append(int(all.size() - 1));
            open.append(int(all.size() - 1));
            break;
        }
        case QXmlStreamReader::EndElement:
            open.removeLast();
            break;
        case QXmlStreamReader::Characters:
            for (int e : open)
                all[e].Text += reader.text();
            break;
        default:
            break;
        }
    }
    if (reader.hasError())
        return QString();

    QString p = path.trimmed();
    if (!p.startsWith(u'/'))
        p.prepend(u'/');
    QList<int> current{0};
    qsizetype i = 0;
    while (i < p.size()) {
        const bool anywhere = p.mid(i, 2) == QLatin1String("//");
        i += anywhere ? 2 : 1;
        qsizetype end = p.indexOf(u'/', i);
        if (end < 0)
            end = p.size();
        QString step = p.mid(i, end - i).trimmed();
        i = end;
        if (current.isEmpty())
            return QString();
        if (step.startsWith(u'@')) {
            for (const auto& [name, value] : all[current.first()].Attributes)
                if (name == step.mid(1))
                    return value;
            return QString();
        }
        if (step == QLatin1String("text()"))
            break;
        int index = 0;
        if (const qsizetype bracket = step.indexOf(u'['); bracket > 0 && step.endsWith(u']')) {
            index = step.mid(bracket + 1, step.size() - bracket - 2).toInt();
            if (index < 1)
                return QString();
            step.truncate(bracket);
        }
        QList<int> next;
        for (int context : current) {
            QList<int> candidates;
            if (anywhere)
                Descendants(all, context, candidates);
            else
                candidates = all[context].Children;
            int seen = 0;
            for (int c : candidates) {
                if (step != QLatin1String("*") && all[c].Name != step)
                    continue;
                if (index == 0 || ++seen == index)
                    next.append(c);
                if (seen == index && index > 0)
                    break;
            }
        }
        current = next;
    }
    if (current.isEmpty() || current.first() == 0)
        return QString();
    return all[current.first()].Text.trimmed();
}
} // namespace TUploaderReplyPath
