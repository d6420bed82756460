/*
 * Gives tool buttons without a menu an accessible interface with the push-button role. It reports
 * pressed, checkable and checked states, offers a press or toggle action, and falls back to the
 * caption or tooltip for an empty name. InstallAccessibleToolButtons registers Factory with Qt.
 * For any other object Factory returns nullptr, so the toolkit's default interface applies.
 */
#include "widgets/uAccessibleToolButton.h"

#include <QAccessibleWidget>
#include <QRegularExpression>
#include <QToolButton>

namespace {
// The caption without its accelerator mark ("&&" shows one "&").
QString StripAmpersands(const QString& text)
{
    // An '&' with a character after it is dropped and that character is kept as is, so "&Save"
    // becomes "Save" and "&&" becomes "&". A lone trailing '&' stays.
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size())
            ++i;
        out += text[i];
    }
    return out;
}

class TAccessibleToolButton : public QAccessibleWidget
{
public:
    explicit TAccessibleToolButton(QToolButton* button) : QAccessibleWidget(button, QAccessible::PushButton)
    {
    }

    QToolButton* Button() const { return static_cast<QToolButton*>(widget()); }

    QString text(QAccessible::Text t) const override
    {
        QString str = QAccessibleWidget::text(t);
        // Only an empty Name is replaced; other texts and any name the base class supplies pass
        // through.
        if (t != QAccessible::Name || !str.isEmpty())
            return str;
        str = StripAmpersands(Button()->text());
        if (str.isEmpty()) {
            // Only the tooltip's first line is used. The pattern removes a final bracketed group
            // that has no brackets inside it, together with the spaces around it.
            static const QRegularExpression key(QStringLiteral("\\s*\\([^()]*\\)\\s*$"));
            str = Button()->toolTip().section(u'\n', 0, 0).remove(key).trimmed();
        }
        return str;
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        const QToolButton* b = Button();
        s.pressed = b->isDown();
        if (b->isCheckable()) {
            s.checkable = true;
            s.checked = b->isChecked();
        }
        return s;
    }

    QStringList actionNames() const override
    {
        QStringList names;
        if (widget()->isEnabled())
            names << (Button()->isCheckable() ? toggleAction() : pressAction());
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& name) override
    {
        if (!widget()->isEnabled())
            return;
        // Both actions click the button, and the click toggles a checkable one.
        if (name == pressAction() || name == toggleAction())
            Button()->click();
        else
            QAccessibleWidget::doAction(name);
    }
};

QAccessibleInterface* Factory(const QString& className, QObject* object)
{
    // Tool buttons with a menu keep the toolkit's own roles (a menu or drop-down button).
    auto* button = qobject_cast<QToolButton*>(object);
    if (className == QLatin1String("QToolButton") && button && !button->menu())
        return new TAccessibleToolButton(button);
    return nullptr;
}
} // namespace

void InstallAccessibleToolButtons()
{
    // The static's initializer runs only once, even across threads, so repeated calls never
    // install the factory twice.
    static const bool installed = [] {
        QAccessible::installFactory(&Factory);
        return true;
    }();
    Q_UNUSED(installed);
}
