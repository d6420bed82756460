/*
 * Replaces the translatable string properties of an object tree with what the installed
 * translators return. Lookup asks QCoreApplication::translate with an empty context and treats an
 * unchanged result as no translation. TranslateObject applies it to a fixed set of properties, the
 * combined tooltip and status-tip hint, and combo box items. TranslateComponent does this for the
 * root and every descendant, then calls ShowLoneAmpersands so that lone "&" characters in
 * accelerator captions show as written.
 */
#include "i18n/uTranslateComponent.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace {
// The translation of `text`, or a null string when no translator knows it.
QString Lookup(const QString& text)
{
    if (text.isEmpty())
        return QString();
    const QByteArray source = text.toUtf8();
    // translate returns the source text when no translator knows it, so an equal result means
    // unknown. For a translation identical to its source, that changes nothing.
    const QString translated = QCoreApplication::translate("", source.constData());
    return translated == text ? QString() : translated;
}

void TranslateProperty(QObject* object, const char* name)
{
    const QVariant value = object->property(name);
    // A missing property gives an invalid variant, and that case is skipped along with every
    // non-string value.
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
    for (const char* name :
         {"windowTitle", "title", "placeholderText", "whatsThis", "accessibleName", "accessibleDescription"})
        TranslateProperty(object, name);
    // The text of an edit field is its content, not a caption.
    if (!IsEditor(object))
        TranslateProperty(object, "text");

    // A hint kept as a short tooltip and a long status tip is one message: "short|long".
    const QString tip = object->property("toolTip").toString();
    const QString status = object->property("statusTip").toString();
    // For example, tooltip "Save" and status tip "Saves the picture" are looked up as "Save|Saves
    // the picture". The translation is split at its first "|", and everything after it goes to the
    // status tip. Without that combined entry, each tip is tried alone.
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

// The caption with every "&" that is not followed by a letter or digit doubled.
QString LoneAmpersandsDoubled(const QString& text)
{
    QString out;
    out.reserve(text.size() + 2);
    for (qsizetype i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] != u'&')
            continue;
        // "Noir & blanc" becomes "Noir && blanc" and a trailing "&" becomes "&&", while "&Save"
        // and "R&&D" stay the same. A pair is copied whole, so a second pass changes nothing.
        if (i + 1 < text.size() && text[i + 1] == u'&')
            out += text[++i];
        else if (i + 1 == text.size() || !text[i + 1].isLetterOrNumber())
            out += u'&';
    }
    return out;
}

// The property whose "&" marks an accelerator, or none.
const char* MnemonicProperty(const QObject* object)
{
    if (qobject_cast<const QAbstractButton*>(object) || qobject_cast<const QAction*>(object))
        return "text";
    if (qobject_cast<const QGroupBox*>(object) || qobject_cast<const QMenu*>(object))
        return "title";
    // A label's "&" marks an accelerator only when the label has a buddy.
    if (const auto* label = qobject_cast<const QLabel*>(object); label && label->buddy())
        return "text";
    return nullptr;
}
} // namespace

void TranslateComponent(QObject* root)
{
    if (!root)
        return;
    TranslateObject(root);
    // findChildren searches recursively, so every descendant is reached, not only the direct
    // children.
    for (QObject* child : root->findChildren<QObject*>())
        TranslateObject(child);
    // This runs after translation, so the translated captions are the ones checked.
    ShowLoneAmpersands(root);
}

void ShowLoneAmpersands(QObject* root)
{
    if (!root)
        return;
    // The root is handled along with its descendants.
    QList<QObject*> objects = root->findChildren<QObject*>();
    objects.prepend(root);
    for (QObject* object : objects)
        if (const char* name = MnemonicProperty(object)) {
            const QString text = object->property(name).toString();
            if (const QString shown = LoneAmpersandsDoubled(text); shown != text)
                object->setProperty(name, shown);
        }
}
