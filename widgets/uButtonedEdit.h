#pragma once

#include <QIcon>
#include <QString>

class QAction;
class QLineEdit;

// The buttons of an edit field: a clear button on its right and, for some fields, a button on
// its left. They are actions of the field, found again through the field.
class TButtonedEdit
{
public:
    // Adds the clear button (hint "Clear"), enabled when the field holds text. The field's owner
    // connects its change and click handlers (enable it with the text; empty the field).
    static QAction* AddClearButton(QLineEdit* edit);
    static QAction* AddLeftButton(QLineEdit* edit, const QIcon& icon, const QString& hint);
    static QAction* RightButton(const QLineEdit* edit);
    static QAction* LeftButton(const QLineEdit* edit);

    // The pictures of the image list, by their index: normal, disabled and hot states.
    static QIcon ClearIcon();
    static QIcon PasswordIcon();
    static QIcon FolderIcon();
};
