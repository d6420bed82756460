#include "i18n/uTranslateComponent.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace {
// The translation of `text`, or a null string when no translator knows it.
QString Lookup(const QString& text)
{
    if (text.isEmpty())
        return QString();
    const QByteArray source = text.toUtf8();
    const QString translated = QCoreApplication::translate("", source.constData());
    return translated == text ? QString() : translated;
}

void TranslateProperty(QObject* object, const char* name)
{
    const QVariant value = object->property(name);
    if (value.typeId() != QMetaType::QString)
        return;
    const QString translated = Lookup(value.toString());
    if (!translated.isNull())
        object->setProperty(name, translated);
}

bool IsEditor(const QObject* object)
{
    return qobject_cast<const QLineEdit*>(object) || qobject_cast<const QTextEdit*>(object) ||
           qobject_cast<const QPlainTextEdit*>(object) || qobject_cast<const QAbstractSpinBox*>(object);
}

void TranslateObject(QObject* object)
{
    for (const char* name : {"windowTitle", "title", "placeholderText", "whatsThis"})
        TranslateProperty(object, name);
    if (!IsEditor(object))
        TranslateProperty(object, "text");

    // A hint kept as a short tooltip and a long status tip is one message: "short|long".
    const QString tip = object->property("toolTip").toString();
    const QString status = object->property("statusTip").toString();
    const QString hint = tip.isEmpty() || status.isEmpty() ? QString() : Lookup(tip + u'|' + status);
    if (!hint.isNull()) {
        object->setProperty("toolTip", hint.section(u'|', 0, 0));
        object->setProperty("statusTip", hint.section(u'|', 1));
    } else {
        TranslateProperty(object, "toolTip");
        TranslateProperty(object, "statusTip");
    }

    if (auto* combo = qobject_cast<QComboBox*>(object))
        for (int i = 0; i < combo->count(); ++i)
            if (const QString item = Lookup(combo->itemText(i)); !item.isNull())
                combo->setItemText(i, item);
}
} // namespace

void TranslateComponent(QObject* root)
{
    if (!root)
        return;
    TranslateObject(root);
    for (QObject* child : root->findChildren<QObject*>())
        TranslateObject(child);
}
