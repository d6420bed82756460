#pragma once

#include <QList>
#include <QObject>

class QAction;
class QLineEdit;
class QMenu;
class QWidget;

// The text menu of the program's text fields: the standard edit actions (undo, cut, copy,
// paste, delete, select all) act on the focused field and enable themselves from its state.
class TTextMenu : public QObject
{
    Q_OBJECT
public:
    struct TActions
    {
        QAction* undo;
        QAction* cut;
        QAction* copy;
        QAction* paste;
        QAction* del;
        QAction* selectAll;
    };

    // Fills `menu` with the actions and opens it on a right click in each of `edits`.
    TTextMenu(QMenu* menu, const TActions& actions, const QList<QLineEdit*>& edits, QObject* parent);

    // Opens the menu on a right click in `field` too, a text field or a number field (whose
    // text the actions then edit), for as long as the field exists.
    void Attach(QWidget* field);

public slots:
    void UpdateActions();

private:
    QMenu* pm;
    TActions a;
};
