/*
 * Builds a shared edit menu whose actions act on the line edit that has focus when they fire. The
 * constructor fills the menu, attaches the given edits and connects each action through
 * OnFocusedEdit. UpdateActions recomputes the enabled states from the focused edit whenever the
 * menu shows, the focus or clipboard changes, or an attached field's text or selection changes.
 * Attach focuses a field before popping the menu up, which is what makes the focus lookup find it.
 */
#include "widgets/uTextMenu.h"

#include "core/uClipboardOffer.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>

namespace {
// The text of a number field is the line edit inside it.
QLineEdit* EditOf(QWidget* field)
{
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(field))
        return spin->findChild<QLineEdit*>();
    // qobject_cast gives null for any other widget or a null focus widget, so callers get null
    // when no text field has focus.
    return qobject_cast<QLineEdit*>(field);
}

QLineEdit* FocusedEdit()
{
    return EditOf(QApplication::focusWidget());
}

// Runs `edit` on the focused text field, if any.
template <typename F> void OnFocusedEdit(QAction* action, QObject* context, F edit)
{
    // The edit is looked up when the action fires, and `context` drops the connection when this
    // object is destroyed.
    QObject::connect(action, &QAction::triggered, context, [edit] {
        if (QLineEdit* e = FocusedEdit())
            edit(e);
    });
}
} // namespace

TTextMenu::TTextMenu(QMenu* menu, const TActions& actions, const QList<QLineEdit*>& edits, QObject* parent)
    : QObject(parent), pm(menu), a(actions)
{
    menu->addAction(a.undo);
    menu->addSeparator()->setObjectName(QStringLiteral("miN2"));
    menu->addAction(a.cut);
    menu->addAction(a.copy);
    menu->addAction(a.paste);
    menu->addAction(a.del);
    menu->addSeparator()->setObjectName(QStringLiteral("miN3"));
    menu->addAction(a.selectAll);
    // Recomputed right before showing, since the focus or the clipboard may have changed.
    connect(menu, &QMenu::aboutToShow, this, &TTextMenu::UpdateActions);

    for (QLineEdit* edit : edits)
        Attach(edit);
    // Keeps the actions' enabled states current while the menu is closed too.
    connect(qApp, &QApplication::focusChanged, this, &TTextMenu::UpdateActions);
    connect(&TClipboardOffer::Instance(), &TClipboardOffer::Changed, this, &TTextMenu::UpdateActions);
    OnFocusedEdit(a.undo, this, [](QLineEdit* e) { e->undo(); });
    OnFocusedEdit(a.cut, this, [](QLineEdit* e) { e->cut(); });
    OnFocusedEdit(a.copy, this, [](QLineEdit* e) { e->copy(); });
    OnFocusedEdit(a.paste, this, [](QLineEdit* e) { e->paste(); });
    OnFocusedEdit(a.del, this, [](QLineEdit* e) { e->del(); });
    OnFocusedEdit(a.selectAll, this, [](QLineEdit* e) { e->selectAll(); });
}

void TTextMenu::Attach(QWidget* field)
{
    QLineEdit* edit = EditOf(field);
    if (!edit)
        return;
    // The menu acts on the field it was opened on.
    field->setContextMenuPolicy(Qt::CustomContextMenu);
    // The connection ends when either this object or the field is destroyed.
    connect(field, &QWidget::customContextMenuRequested, this, [this, field](const QPoint& pos) {
        field->setFocus(Qt::PopupFocusReason);
        pm->popup(field->mapToGlobal(pos));
    });
    connect(edit, &QLineEdit::selectionChanged, this, &TTextMenu::UpdateActions);
    connect(edit, &QLineEdit::textChanged, this, &TTextMenu::UpdateActions);
}

void TTextMenu::UpdateActions()
{
    const QLineEdit* edit = FocusedEdit();
    const bool writable = edit && !edit->isReadOnly();
    const bool selection = edit && edit->hasSelectedText();
    // Hidden echo modes refuse cut and copy, while delete still works on them.
    const bool shown = edit && edit->echoMode() == QLineEdit::Normal;
    // `writable` is false for a null edit, so the member call never sees null.
    a.undo->setEnabled(writable && edit->isUndoAvailable());
    a.cut->setEnabled(writable && selection && shown);
    a.copy->setEnabled(selection && shown);
    // Paste needs no selection, only a writable field and text on offer.
    a.paste->setEnabled(writable && TClipboardOffer::Instance().HasText());
    a.del->setEnabled(writable && selection);
    a.selectAll->setEnabled(edit && !edit->text().isEmpty());
}
