/*
 * Puts up the program's message boxes as modal Qt dialogs, each built fresh for one call and owned
 * by the main window only while that window is visible. Every title, text and caption goes through
 * Translated, which looks it up in the "TfrmMainPelcast" context and turns CRLF into LF before it
 * is shown. TMessageBox records whether the title-bar close box ended the dialog. Ask uses that
 * record to return -1 for a closed box, so it can tell that apart from a click on a numbered
 * button.
 */
#include "app/uMessageDialogs.h"

#include "app/fPelcastMain.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>

namespace {
// The lookup key is the text's UTF-8 bytes; a text with no translation comes back unchanged.
QString Translated(const QString& text)
{
    // Message texts keep the Windows line ends of their catalogue; a message box wants "\n".
    QString shown = QCoreApplication::translate("TfrmMainPelcast", text.toUtf8().constData());
    return shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
}

QWidget* Owner()
{
    // A hidden or not yet created main window gives no owner, so the box is a window of its own.
    return frmMainPelcast && frmMainPelcast->isVisible() ? frmMainPelcast : nullptr;
}

// The program's message box: tells the title-bar close box apart from Escape (which clicks
// the escape button), and copies its title, text and buttons with Ctrl+C.
class TMessageBox final : public QMessageBox
{
public:
    using QMessageBox::QMessageBox;
    // Set by closeEvent; Ask reads it after exec() returns.
    bool closedByBox = false;

protected:
    void closeEvent(QCloseEvent* event) override
    {
        closedByBox = true;
        QMessageBox::closeEvent(event);
    }

    void keyPressEvent(QKeyEvent* event) override
    {
        // Every key other than Ctrl+C, Escape included, keeps the standard handling.
        if (!event->matches(QKeySequence::Copy)) {
            QMessageBox::keyPressEvent(event);
            return;
        }
        const QString rule = QStringLiteral("---------------------------\n");
        QStringList captions;
        for (const QAbstractButton* button : buttons())
            captions << button->text().remove(QLatin1Char('&'));
        // For title "Confirm", text "Save?" and buttons "&Yes" and "&No", the clipboard gets the
        // title, the text and "Yes   No", each line with a dashed rule above it and one dashed
        // rule at the end.
        QGuiApplication::clipboard()->setText(rule + windowTitle() + u'\n' + rule + text() + u'\n' + rule +
                                              captions.join(QLatin1String("   ")) + u'\n' + rule);
    }
};

void Show(QMessageBox::Icon icon, const QString& title, const QString& text)
{
    TMessageBox box(icon, Translated(title), Translated(text), QMessageBox::Ok, Owner());
    box.exec();
}
} // namespace

void TMessageBoxDialogs::Information(const QString& text)
{
    Show(QMessageBox::Information, QStringLiteral("Information"), text);
}

bool TMessageBoxDialogs::Confirm(const QString& text)
{
    // NoButton leaves the default to QMessageBox, while ConfirmTrust makes No the default so that
    // Return declines.
    return AskYesNo(text, QMessageBox::NoButton);
}

bool TMessageBoxDialogs::ConfirmTrust(const QString& text)
{
    return AskYesNo(text, QMessageBox::No);
}

bool TMessageBoxDialogs::AskYesNo(const QString& text, int defaultButton)
{
    TMessageBox box(QMessageBox::Question, Translated(QStringLiteral("Confirm")), Translated(text),
                    QMessageBox::Yes | QMessageBox::No, Owner());
    // The standard captions are replaced so that the words and their & shortcuts come from the
    // catalogue.
    box.button(QMessageBox::Yes)->setText(Translated(QStringLiteral("&Yes")));
    box.button(QMessageBox::No)->setText(Translated(QStringLiteral("&No")));
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(QMessageBox::StandardButton(defaultButton));
    // Any result other than Yes, a closed box included, counts as No.
    return box.exec() == QMessageBox::Yes;
}

void TMessageBoxDialogs::Error(const QString& text)
{
    Show(QMessageBox::Critical, QCoreApplication::applicationName(), text);
}

int TMessageBoxDialogs::Ask(const QString& text, const QStringList& buttons)
{
    TMessageBox box(QMessageBox::Question, Translated(QStringLiteral("Confirm")), Translated(text),
                    QMessageBox::NoButton, Owner());
    QList<QPushButton*> pushButtons;
    for (const QString& caption : buttons)
        pushButtons << box.addButton(Translated(caption), QMessageBox::ActionRole);
    if (!pushButtons.isEmpty()) {
        // The first caption answers both Return and Escape; with no captions the box has no
        // buttons at all.
        box.setDefaultButton(pushButtons.first());
        box.setEscapeButton(pushButtons.first());
    }
    box.exec();
    // The close box gives -1 even when an escape button exists.
    if (box.closedByBox)
        return -1;
    // For buttons {"Save", "Discard", "Cancel"}, a click on Discard gives 1, and a clicked button
    // not in the list gives -1.
    return static_cast<int>(pushButtons.indexOf(qobject_cast<QPushButton*>(box.clickedButton())));
}
