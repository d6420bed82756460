/*
 * Fills one shared context menu with the undo, cut, copy, paste, delete and select-all actions for
 * a set of line edits. Each action works on whichever QLineEdit has focus when it fires. Opening
 * the menu on a field first gives that field focus, so the actions work on it. UpdateActions
 * recomputes the enabled states when the menu opens, when a field's text or selection changes,
 * when focus moves and when the clipboard offer changes.
 */
#include "app/uTextMenu.h"

#include "app/uClipboardOffer.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>

namespace {
QLineEdit* FocusedEdit()
{
    // Gives null when nothing has focus or the focused widget is not a QLineEdit.
    return qobject_cast<QLineEdit*>(QApplication::focusWidget());
}

// Runs `edit` on the focused text field, if any.
template <typename F> void OnFocusedEdit(QAction* action, QObject* context, F edit)
{
    // The field is looked up when the action fires, so a trigger with no focused field does
    // nothing; `context` ends the connection when this object goes.
    QObject::connect(action, &QAction::triggered, context, [edit] {
        if (QLineEdit* e = FocusedEdit())
            edit(e);
    });
}
} // namespace

TTextMenu::TTextMenu(QMenu* menu, const TActions& actions, const QList<QLineEdit*>& edits, QObject* parent)
    : QObject(parent), a(actions)
{
    menu->addAction(a.undo);
    menu->addSeparator()->setObjectName(QStringLiteral("miN2"));
    menu->addAction(a.cut);
    menu->addAction(a.copy);
    menu->addAction(a.paste);
    menu->addAction(a.del);
    menu->addSeparator()->setObjectName(QStringLiteral("miN3"));
    menu->addAction(a.selectAll);
    connect(menu, &QMenu::aboutToShow, this, &TTextMenu::UpdateActions);

    // The menu acts on the field it was opened on.
    for (QLineEdit* edit : edits) {
        edit->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(edit, &QWidget::customContextMenuRequested, this, [menu, edit](const QPoint& pos) {
            // Focus comes first because the actions and UpdateActions both go by the focused
            // field.
            edit->setFocus(Qt::PopupFocusReason);
            menu->popup(edit->mapToGlobal(pos));
        });
        connect(edit, &QLineEdit::selectionChanged, this, &TTextMenu::UpdateActions);
        connect(edit, &QLineEdit::textChanged, this, &TTextMenu::UpdateActions);
    }
    connect(qApp, &QApplication::focusChanged, this, &TTextMenu::UpdateActions);
    connect(&TClipboardOffer::Instance(), &TClipboardOffer::Changed, this, &TTextMenu::UpdateActions);
    OnFocusedEdit(a.undo, this, [](QLineEdit* e) { e->undo(); });
    OnFocusedEdit(a.cut, this, [](QLineEdit* e) { e->cut(); });
    OnFocusedEdit(a.copy, this, [](QLineEdit* e) { e->copy(); });
    OnFocusedEdit(a.paste, this, [](QLineEdit* e) { e->paste(); });
    OnFocusedEdit(a.del, this, [](QLineEdit* e) { e->del(); });
    OnFocusedEdit(a.selectAll, this, [](QLineEdit* e) { e->selectAll(); });
}

void TTextMenu::UpdateActions()
{
    const QLineEdit* edit = FocusedEdit();
    const bool writable = edit && !edit->isReadOnly();
    const bool selection = edit && edit->hasSelectedText();
    // A field whose echo mode is not Normal, such as a password field, never enables Cut or Copy.
    const bool shown = edit && edit->echoMode() == QLineEdit::Normal;
    a.undo->setEnabled(writable && edit->isUndoAvailable());
    a.cut->setEnabled(writable && selection && shown);
    a.copy->setEnabled(selection && shown);
    // Paste follows TClipboardOffer rather than the field's selection.
    a.paste->setEnabled(writable && TClipboardOffer::Instance().HasText());
    a.del->setEnabled(writable && selection);
    // Select All needs only some text and works in read-only fields too.
    a.selectAll->setEnabled(edit && !edit->text().isEmpty());
}
