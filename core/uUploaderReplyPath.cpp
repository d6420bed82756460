/*
 * Reads one value from a JSON or XML document by a simple path, for the json and xml expressions.
 * JSON paths walk the parsed document step by step. XML is first flattened into elements in
 * document order, with the text pieces recorded beside them, and XPath-like steps then select
 * indices in that list. A parse error or a path that finds nothing yields empty text.
 */
#include "core/uUploaderReplyPath.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>

namespace {
// Strings come out as they are, arrays and objects as compact JSON such as [1,2], and null or
// missing values as empty.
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
        // 123456.0 comes out as "123456"; 1.5 goes through the 17-digit form as "1.5".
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

// Elements are kept in document order, so the descendants of one are the elements up to its
// End: no recursion, however deep a reply nests.
struct TElement
{
    QString Name;
    QList<QPair<QString, QString>> Attributes;
    QList<int> Children;
    // One past the index of the element's last descendant, so the descendants are the indices
    // between the element and End.
    int End = 0;
};

// All the text within an element, from the pieces of text in document order and the element
// each piece is in.
QString TextWithin(const QList<TElement>& all, const QList<QPair<int, QString>>& texts, int element)
{
    QString text;
    // For <a>x<b>y</b>z</a>, the pieces of a and b both fall in a's range, giving "xyz".
    for (const auto& [owner, piece] : texts)
        if (owner >= element && owner < all[element].End)
            text += piece;
    return text;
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
    // An optional leading $ is skipped, and dots only separate steps, so "$.data[0].url" and
    // "data[0].url" read the same.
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
            // A quoted name in brackets is an object key and may contain dots.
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
            // Negative indices count from the end: -1 is the last element.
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
        // A missing key yields an undefined value, which a later step or JsonText turns into
        // empty.
        v = v.toObject().value(p.mid(i, end - i));
        i = end;
    }
    return JsonText(v);
}

QString Xml(const QByteArray& xml, const QString& path)
{
    // Index 0 is a root standing for the document, so top-level elements have a parent and text
    // outside any element has an owner.
    QList<TElement> all{TElement{}};
    QList<QPair<int, QString>> texts;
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
            // Every element added since this one opened is its descendant, so the current size is
            // its End.
            all[open.takeLast()].End = int(all.size());
            break;
        case QXmlStreamReader::Characters:
            texts.append({open.last(), reader.text().toString()});
            break;
        default:
            break;
        }
    }
    if (reader.hasError())
        return QString();
    all[0].End = int(all.size());

    QString p = path.trimmed();
    // A path without a leading slash is read from the root, so "data/id" equals "/data/id".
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
        // An attribute step ends the walk and reads only the first current element.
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
            // Positions count from 1 within each context element; [0] or a non-number gives empty.
            index = step.mid(bracket + 1, step.size() - bracket - 2).toInt();
            if (index < 1)
                return QString();
            step.truncate(bracket);
        }
        QList<int> next;
        int covered = 0; // "//name" within an element already searched finds nothing new
        for (int context : current) {
            QList<int> candidates;
            if (anywhere) {
                // Without a position, a context inside one already searched adds nothing new and
                // is skipped. With a position, counting is per context, so every context is
                // searched.
                if (index == 0 && context < covered)
                    continue;
                covered = all[context].End;
                for (int k = context + 1; k < all[context].End; ++k)
                    candidates.append(k);
            } else {
                candidates = all[context].Children;
            }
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
        // In document order, once each: the first is the one XPath gives.
        std::sort(next.begin(), next.end());
        next.erase(std::unique(next.begin(), next.end()), next.end());
        current = next;
    }
    // Nothing found, or only the root, gives empty; otherwise the result is the trimmed text
    // within the first match, so <id> 7 </id> gives "7".
    if (current.isEmpty() || current.first() == 0)
        return QString();
    return TextWithin(all, texts, current.first()).trimmed();
}
} // namespace TUploaderReplyPath
