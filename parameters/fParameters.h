#pragma once

#include "settings/uSettings.h"

#include <QDialog>

#include <memory>

class QFileDialog;
class QLabel;
class QScrollArea;
class QLineEdit;
class QPushButton;
class TTextMenu;
namespace Ui {
class TfrmParameters;
}

// The modal dialog in which the user edits every setting but the window placement and the
// background colour itself.
class TfrmParameters : public QDialog
{
    Q_OBJECT
    Q_PROPERTY(QString Editor READ Editor WRITE SetEditor)
public:
    explicit TfrmParameters(QWidget* parent = nullptr);
    ~TfrmParameters() override;

    // Opens the dialog filled from `settings`, its text fields and port field served by the
    // owner's `textMenu` when given. On OK copies the values back and writes or removes the
    // run-at-startup entry of `productName` for `executable` (an error there is thrown after the
    // account values and switches are copied, before the colour kind and the editor), then
    // returns true; on Cancel changes nothing and returns false.
    static bool Execute(QWidget* owner, TSettingsFields& settings, const QString& productName,
                        const QString& executable, TTextMenu* textMenu = nullptr);

    // The text fields and the port field open `textMenu` on a right click.
    void UseTextMenu(TTextMenu* textMenu);

    // The editor's full path. A text that begins with the ellipsis is the abbreviated display of
    // the field and is never stored.
    QString Editor() const { return fnEditor; }
    void SetEditor(const QString& value);

    void Fill(const TSettingsFields& settings);
    // The chosen protocol as stored: "ftp", "ftps" or "sftp".
    QString Protocol() const;
    int ColorKindIndex() const;
    void SetColorKindIndex(int index);

    QFileDialog* dlgOpenEditor = nullptr;

    // Handlers, named after their controls.
    void edtbtnFTPChange();
    void edtbtnFTPRightButtonClick();
    void edtbtnFTPPasswordLeftButtonClick();
    void rgColorClick();
    void cmbFTPProtocolChange();
    // A folder without a final "/" is glued to the file names: the hint below the field says so
    // as it is typed, and its button adds the "/".
    void edtbtnFTPFolderChange();
    void btnFolderAddSlashClick();
    // Checks the account as typed (see TConnectionCheck); a second click cancels.
    void btnTestConnectionClick();
    void edtbtnEditorChange();
    void edtbtnEditorEnter();
    void edtbtnEditorExit();
    void edtbtnEditorLeftButtonClick();

protected:
    // Escape or the close box stop a running connection test before they close the dialog.
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void ConnectEdit(QLineEdit* edit);
    void ScrollFields();
    QSize WholeSize() const;
    void FitTestLog();
    QScrollArea* scrlbxFields = nullptr;
    void FormActivate();
    void FitContents();

    std::unique_ptr<Ui::TfrmParameters> ui;
    QString fnEditor;
    QWidget* pnlFolderHint = nullptr;
    QLabel* lblFolderHint = nullptr;
    QPushButton* btnFolderAddSlash = nullptr;
    int shownProtocol = 0;
    class TConnectionCheck* check = nullptr; // while a connection test runs
    QString ServerKey() const;
    QString trustedFingerprint, trustedHostKey, trustedFor;
};
