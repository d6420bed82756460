/*
 * Adds icon buttons to a QLineEdit as actions at its trailing or leading edge and names them, so
 * RightButton and LeftButton can find them later among the field's direct children. Their icons
 * are built from resource SVGs, one file per state.
 */
#include "widgets/uButtonedEdit.h"

#include <QAction>
#include <QCoreApplication>
#include <QFile>
#include <QLineEdit>

namespace {
const char* const rightName = "RightButton";
const char* const leftName = "LeftButton";

// Pictures missing from the program's resources leave the button without a picture.
QIcon StatesIcon(const QString& normal, const QString& disabled, const QString& hot, const QString& pressed)
{
    QIcon icon;
    // An empty or missing file adds no state, so FolderIcon has only its normal picture, and an
    // icon with no existing file is null.
    const auto add = [&icon](const QString& file, QIcon::Mode mode) {
        if (!file.isEmpty() && QFile::exists(file))
            icon.addFile(file, {}, mode);
    };
    add(normal, QIcon::Normal);
    add(disabled, QIcon::Disabled);
    // The hot picture serves the Active mode and the pressed picture the Selected mode.
    add(hot, QIcon::Active);
    add(pressed, QIcon::Selected);
    return icon;
}
} // namespace

QAction* TButtonedEdit::AddClearButton(QLineEdit* edit)
{
    QAction* button = edit->addAction(ClearIcon(), QLineEdit::TrailingPosition);
    button->setObjectName(QLatin1String(rightName));
    button->setToolTip(QCoreApplication::translate("TButtonedEdit", "Clear"));
    // The enabled state reflects the text only at this moment; later updates are the owner's.
    button->setEnabled(!edit->text().isEmpty());
    return button;
}

QAction* TButtonedEdit::AddLeftButton(QLineEdit* edit, const QIcon& icon, const QString& hint)
{
    QAction* button = edit->addAction(icon, QLineEdit::LeadingPosition);
    button->setObjectName(QLatin1String(leftName));
    button->setToolTip(hint);
    return button;
}

QAction* TButtonedEdit::RightButton(const QLineEdit* edit)
{
    // The search is by the name the Add methods set, and a null field gives nullptr. Adding a
    // button twice leaves two actions with that name, and only one of them is returned.
    return edit ? edit->findChild<QAction*>(QLatin1String(rightName), Qt::FindDirectChildrenOnly) : nullptr;
}

QAction* TButtonedEdit::LeftButton(const QLineEdit* edit)
{
    return edit ? edit->findChild<QAction*>(QLatin1String(leftName), Qt::FindDirectChildrenOnly) : nullptr;
}

QIcon TButtonedEdit::ClearIcon()
{
    return StatesIcon(QStringLiteral(":/icons/00-cross.svg"), QStringLiteral(":/icons/01-cross-disabled.svg"),
                      QStringLiteral(":/icons/02-cross-hot.svg"),
                      QStringLiteral(":/icons/03-cross-pressed.svg"));
}

QIcon TButtonedEdit::PasswordIcon()
{
    return StatesIcon(QStringLiteral(":/icons/04-eye.svg"), QStringLiteral(":/icons/05-eye-disabled.svg"),
                      QStringLiteral(":/icons/06-eye-hot.svg"), QStringLiteral(":/icons/07-eye-pressed.svg"));
}

QIcon TButtonedEdit::FolderIcon()
{
    return StatesIcon(QStringLiteral(":/icons/16-folder.svg"), {}, {}, {});
}
