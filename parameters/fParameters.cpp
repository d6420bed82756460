#include "parameters/fParameters.h"

#include "core/uDialogs.h"
#include "i18n/uTranslateComponent.h"
#include "net/uConnectionCheck.h"
#include "platform/uAutostart.h"
#include "settings/uKvPlatform.h"
#include "ui_fParameters.h"
#include "widgets/uButtonedEdit.h"
#include "widgets/uScreenFit.h"
#include "widgets/uTextMenu.h"

#include <QAction>
#include <QButtonGroup>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>

namespace {
const QChar ellipsis(0x2026);
// The protocols in the order of the protocol box.
const QStringList protocols{QStringLiteral("ftp"), QStringLiteral("ftps"), QStringLiteral("sftp")};
} // namespace

TfrmParameters::TfrmParameters(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::TfrmParameters>())
{
    ui->setupUi(this);
    ShowLoneAmpersands(this);
    ScrollFields();
    // The designed size, grown where the fonts of the desktop need more room; on a screen too
    // small for it the fields scroll.
    resize(WholeSize().expandedTo(QSize(390, 430)));

    auto* colorGroup = new QButtonGroup(this);
    colorGroup->setObjectName(QStringLiteral("rgColorItems"));
    colorGroup->addButton(ui->rbColorFile, bckFile);
    colorGroup->addButton(ui->rbColorParameter, bckParameter);
    colorGroup->addButton(ui->rbColorNone, bckIgnore);
    connect(colorGroup, &QButtonGroup::idClicked, this, &TfrmParameters::rgColorClick);

    for (QLineEdit* edit : {ui->edtbtnFTPServer, ui->edtbtnFTPUsername, ui->edtbtnFTPPassword,
                            ui->edtbtnFTPKeyFile, ui->edtbtnFTPFolder, ui->edtbtnHTTPPath})
        ConnectEdit(edit);

    QAction* showPassword = TButtonedEdit::AddLeftButton(ui->edtbtnFTPPassword, TButtonedEdit::PasswordIcon(),
                                                         tr("Show password"));
    connect(showPassword, &QAction::triggered, this, &TfrmParameters::edtbtnFTPPasswordLeftButtonClick);

    QAction* selectEditor =
        TButtonedEdit::AddLeftButton(ui->edtbtnEditor, TButtonedEdit::FolderIcon(), tr("Select the editor"));
    connect(selectEditor, &QAction::triggered, this, &TfrmParameters::edtbtnEditorLeftButtonClick);
    QAction* clearEditor = TButtonedEdit::AddClearButton(ui->edtbtnEditor);
    connect(clearEditor, &QAction::triggered, this, &TfrmParameters::edtbtnFTPRightButtonClick);
    connect(ui->edtbtnEditor, &QLineEdit::textChanged, this, &TfrmParameters::edtbtnEditorChange);
    ui->edtbtnEditor->installEventFilter(this);
    edtbtnEditorChange();

    // Executables carry no extension here, so every file is offered.
    dlgOpenEditor = new QFileDialog(this, tr("Select your prefered image editor"));
    dlgOpenEditor->setObjectName(QStringLiteral("dlgOpenEditor"));
    dlgOpenEditor->setNameFilter(tr("All files (*)"));
    dlgOpenEditor->setFileMode(QFileDialog::ExistingFile);
    dlgOpenEditor->setOption(QFileDialog::DontUseNativeDialog);

    connect(ui->cmbFTPProtocol, &QComboBox::currentIndexChanged, this, &TfrmParameters::cmbFTPProtocolChange);

    // Below the folder: what a folder without a final "/" does, with the fix at hand.
    pnlFolderHint = new QWidget(ui->gbRemote);
    pnlFolderHint->setObjectName(QStringLiteral("pnlFolderHint"));
    auto* hintRow = new QHBoxLayout(pnlFolderHint);
    hintRow->setContentsMargins(0, 0, 0, 0);
    lblFolderHint = new QLabel(pnlFolderHint);
    lblFolderHint->setObjectName(QStringLiteral("lblFolderHint"));
    lblFolderHint->setTextFormat(Qt::PlainText);
    lblFolderHint->setWordWrap(true);
    btnFolderAddSlash = new QPushButton(tr("Add \"/\""), pnlFolderHint);
    btnFolderAddSlash->setObjectName(QStringLiteral("btnFolderAddSlash"));
    btnFolderAddSlash->setAutoDefault(false);
    btnFolderAddSlash->setToolTip(tr("Make the FTP folder end with \"/\""));
    hintRow->addWidget(lblFolderHint, 1);
    hintRow->addWidget(btnFolderAddSlash);
    int folderRow = 0;
    QFormLayout::ItemRole role;
    ui->layRemote->getWidgetPosition(ui->edtbtnFTPFolder, &folderRow, &role);
    ui->layRemote->insertRow(folderRow + 1, pnlFolderHint);
    pnlFolderHint->hide();
    connect(ui->edtbtnFTPFolder, &QLineEdit::textChanged, this, &TfrmParameters::edtbtnFTPFolderChange);
    connect(btnFolderAddSlash, &QPushButton::clicked, this, &TfrmParameters::btnFolderAddSlashClick);

    ui->memTest->hide();
    // The server is what one types first; the protocol box above it keeps its usual choice.
    ui->edtbtnFTPServer->setFocus();
    connect(ui->btnTestConnection, &QPushButton::clicked, this, &TfrmParameters::btnTestConnectionClick);

    connect(ui->btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TfrmParameters::~TfrmParameters() = default;

// Everything above Ok and Cancel goes into a scroll box, so the buttons stay in sight.
void TfrmParameters::ScrollFields()
{
    auto* fields = new QWidget;
    fields->setObjectName(QStringLiteral("pnlFields"));
    auto* column = new QVBoxLayout(fields);
    column->setContentsMargins(0, 0, 0, 0);
    while (ui->layMain->count() > 1) {
        QLayoutItem* item = ui->layMain->takeAt(0);
        if (QWidget* w = item->widget()) {
            column->addWidget(w);
            delete item;
        } else {
            column->addItem(item);
        }
    }
    scrlbxFields = new QScrollArea(this);
    scrlbxFields->setObjectName(QStringLiteral("scrlbxFields"));
    scrlbxFields->setFrameShape(QFrame::NoFrame);
    scrlbxFields->setWidgetResizable(true);
    scrlbxFields->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrlbxFields->setWidget(fields);
    ui->layMain->insertWidget(0, scrlbxFields, 1);
    // Narrow screens keep the labels and fields whole: only the height scrolls.
    scrlbxFields->setMinimumWidth(fields->minimumSizeHint().width() +
                                  scrlbxFields->verticalScrollBar()->sizeHint().width());
}

// The size that shows every field without scrolling (a scroll box asks for less by itself).
QSize TfrmParameters::WholeSize() const
{
    const QMargins m = ui->layMain->contentsMargins();
    const QSize fields = scrlbxFields->widget()->sizeHint();
    const QSize buttons = ui->layButtons->sizeHint();
    return QSize(
               qMax(fields.width() + scrlbxFields->verticalScrollBar()->sizeHint().width(), buttons.width()),
               fields.height() + ui->layMain->spacing() + buttons.height())
        .grownBy(m);
}

// The log of the connection test shows every line it holds, up to a dozen (then it scrolls to
// the newest), and the dialog grows to show it, within the screen.
void TfrmParameters::FitTestLog()
{
    QPlainTextEdit* log = ui->memTest;
    // Each step is one line, or more where a long one wraps.
    const QFontMetrics metrics = log->fontMetrics();
    const int room = qMax(1, log->viewport()->width() - 2 * int(log->document()->documentMargin()));
    int lines = 0;
    for (QTextBlock block = log->document()->begin(); block.isValid(); block = block.next())
        lines += 1 + metrics.horizontalAdvance(block.text()) / room;
    lines = qBound(4, lines, 12);
    const int height = lines * log->fontMetrics().lineSpacing() + 2 * int(log->document()->documentMargin()) +
                       2 * log->frameWidth() + log->contentsMargins().top() + log->contentsMargins().bottom();
    log->setMaximumHeight(QWIDGETSIZE_MAX);
    log->setFixedHeight(height);
    scrlbxFields->widget()->adjustSize();
    const QSize whole = WholeSize();
    if (this->height() < whole.height() || width() < whole.width()) {
        resize(size().expandedTo(whole));
        FitToScreen(this);
    }
    // Where the dialog cannot grow, the fields scroll to show the log's newest line.
    scrlbxFields->ensureWidgetVisible(log, 0, 0);
}

void TfrmParameters::ConnectEdit(QLineEdit* edit)
{
    QAction* clear = TButtonedEdit::AddClearButton(edit);
    connect(edit, &QLineEdit::textChanged, this, &TfrmParameters::edtbtnFTPChange);
    connect(clear, &QAction::triggered, this, &TfrmParameters::edtbtnFTPRightButtonClick);
}

bool TfrmParameters::Execute(QWidget* owner, TSettingsFields& s, const QString& productName,
                             const QString& executable, TTextMenu* textMenu)
{
    TfrmParameters dialog(owner);
    dialog.UseTextMenu(textMenu);
    dialog.Fill(s);
    if (dialog.exec() != QDialog::Accepted)
        return false;

    s.sFTPServer = dialog.ui->edtbtnFTPServer->text();
    dialog.ui->spedFTPPort->interpretText(); // a number still being typed counts
    s.iFTPPort = dialog.ui->spedFTPPort->value();
    s.sFTPUsername = dialog.ui->edtbtnFTPUsername->text();
    s.sFTPPassword = dialog.ui->edtbtnFTPPassword->text();
    s.sFTPFolder = dialog.ui->edtbtnFTPFolder->text();
    s.sHTTPPath = dialog.ui->edtbtnHTTPPath->text();
    s.sFTPProtocol = dialog.Protocol();
    // A trusted key belongs to one server: another address forgets it. Keys trusted during a
    // connection test of the final values are kept.
    const bool sameServer = dialog.trustedFor == dialog.ServerKey();
    s.sFTPFingerprint = sameServer ? dialog.trustedFingerprint : QString();
    s.sFTPHostKey = sameServer ? dialog.trustedHostKey : QString();
    s.sFTPKeyFile = dialog.ui->edtbtnFTPKeyFile->text();
    s.bJPEG = dialog.ui->chkConvertBMP2JPEG->isChecked();
    s.bBeep = dialog.ui->chkBeep->isChecked();
    s.bRunAtStartup = dialog.ui->chkRunAtStartup->isChecked();
    s.bShowGuides = dialog.ui->chkShowGuides->isChecked();
    s.bCaptureMouse = dialog.ui->chkCaptureMouse->isChecked();

    if (s.bRunAtStartup)
        TAutostart::Write(productName, executable);
    else
        TAutostart::Remove(productName);

    s.iBGColorKind = dialog.ColorKindIndex();
    s.fnEditor = dialog.Editor();
    return true;
}

void TfrmParameters::UseTextMenu(TTextMenu* textMenu)
{
    if (!textMenu)
        return;
    for (QWidget* field : std::initializer_list<QWidget*>{
             ui->edtbtnFTPServer, ui->spedFTPPort, ui->edtbtnFTPUsername, ui->edtbtnFTPPassword,
             ui->edtbtnFTPFolder, ui->edtbtnHTTPPath, ui->edtbtnEditor})
        textMenu->Attach(field);
}

void TfrmParameters::Fill(const TSettingsFields& s)
{
    ui->edtbtnFTPServer->setText(s.sFTPServer);
    ui->edtbtnFTPUsername->setText(s.sFTPUsername);
    ui->edtbtnFTPPassword->setText(s.sFTPPassword);
    ui->edtbtnFTPFolder->setText(s.sFTPFolder);
    ui->edtbtnHTTPPath->setText(s.sHTTPPath);
    ui->edtbtnFTPKeyFile->setText(s.sFTPKeyFile);
    trustedFingerprint = s.sFTPFingerprint;
    trustedHostKey = s.sFTPHostKey;
    // An unknown protocol shares by plain FTP; the box shows it so.
    const qsizetype protocol = protocols.indexOf(s.sFTPProtocol);
    shownProtocol = protocol < 0 ? 0 : int(protocol);
    ui->cmbFTPProtocol->setCurrentIndex(shownProtocol);
    ui->spedFTPPort->setValue(s.iFTPPort);
    trustedFor = ServerKey();
    ui->chkConvertBMP2JPEG->setChecked(s.bJPEG);
    ui->chkBeep->setChecked(s.bBeep);
    ui->chkRunAtStartup->setChecked(s.bRunAtStartup);
    ui->chkShowGuides->setChecked(s.bShowGuides);
    ui->chkCaptureMouse->setChecked(s.bCaptureMouse);
    SetColorKindIndex(s.iBGColorKind);
    SetEditor(s.fnEditor);
    ui->edtbtnEditor->setText(s.fnEditor);
    edtbtnEditorExit();
}

// The protocol, host and port, which a trusted key belongs to.
QString TfrmParameters::ServerKey() const
{
    return Protocol() + QLatin1Char(' ') + ui->edtbtnFTPServer->text() + QLatin1Char(' ') +
           QString::number(ui->spedFTPPort->value());
}

QString TfrmParameters::Protocol() const
{
    return protocols.value(ui->cmbFTPProtocol->currentIndex(), protocols.first());
}

void TfrmParameters::cmbFTPProtocolChange()
{
    // The port follows the protocol while it is the previous protocol's usual one.
    const int previous = TSettingsFields::DefaultPort(protocols.value(shownProtocol));
    shownProtocol = ui->cmbFTPProtocol->currentIndex();
    ui->spedFTPPort->interpretText();
    if (ui->spedFTPPort->value() == previous)
        ui->spedFTPPort->setValue(TSettingsFields::DefaultPort(Protocol()));
}

void TfrmParameters::edtbtnFTPFolderChange()
{
    const QString folder = ui->edtbtnFTPFolder->text();
    const bool prefix = !folder.isEmpty() && !folder.endsWith(QLatin1Char('/'));
    if (prefix)
        lblFolderHint->setText(tr("Without a final \"/\" this is no folder but the beginning of every file "
                                  "name: a share writes %1NAME.png.")
                                   .arg(folder));
    if (prefix != pnlFolderHint->isVisibleTo(this)) {
        pnlFolderHint->setVisible(prefix);
        FitContents();
    }
}

void TfrmParameters::btnFolderAddSlashClick()
{
    ui->edtbtnFTPFolder->setText(ui->edtbtnFTPFolder->text() + QLatin1Char('/'));
    ui->edtbtnFTPFolder->setFocus();
}

void TfrmParameters::FitContents()
{
    // Grown where what is shown now needs more room than the dialog has.
    layout()->activate();
    setFixedSize(size().expandedTo(sizeHint()));
}

void TfrmParameters::btnTestConnectionClick()
{
    if (check) {
        check->Cancel();
        return;
    }
    TConnectionCheck run;
    ui->spedFTPPort->interpretText();
    if (trustedFor != ServerKey()) {
        trustedFingerprint.clear();
        trustedHostKey.clear();
        trustedFor = ServerKey();
    }
    run.Ftp.Protocol = TFtpClient::ProtocolNamed(Protocol());
    run.Ftp.Host = ui->edtbtnFTPServer->text();
    run.Ftp.Port = quint16(ui->spedFTPPort->value());
    run.Ftp.Username = ui->edtbtnFTPUsername->text();
    run.Ftp.Password = ui->edtbtnFTPPassword->text();
    run.Ftp.KeyFile = ui->edtbtnFTPKeyFile->text();
    run.Ftp.Fingerprint = trustedFingerprint;
    run.Ftp.HostKey = trustedHostKey;
    run.Folder = ui->edtbtnFTPFolder->text();
    run.HttpPath = ui->edtbtnHTTPPath->text();
    ui->memTest->clear();
    ui->memTest->show();
    FitTestLog();
    connect(&run, &TConnectionCheck::Step, this, [this](const QString& text, bool ok) {
        ui->memTest->appendPlainText((ok ? QStringLiteral("\u2714 ") : QStringLiteral("\u2718 ")) + text);
        FitTestLog();
    });
    check = &run;
    ui->btnTestConnection->setText(tr("Cancel the test"));
    ui->btnOk->setEnabled(false);
    run.Run([](const EUntrustedServer& question) { return Dialogs().ConfirmTrust(question.Text()); });
    // A server the user trusted during the test is kept with the other values on OK.
    trustedFingerprint = run.Ftp.Fingerprint;
    trustedHostKey = run.Ftp.HostKey;
    check = nullptr;
    ui->btnOk->setEnabled(true);
    ui->btnTestConnection->setText(tr("Test connection"));
}

void TfrmParameters::reject()
{
    if (check) {
        check->Cancel();
        return;
    }
    QDialog::reject();
}

void TfrmParameters::SetEditor(const QString& value)
{
    if (value.isEmpty() || !value.startsWith(ellipsis))
        fnEditor = value;
}

int TfrmParameters::ColorKindIndex() const
{
    return findChild<QButtonGroup*>(QStringLiteral("rgColorItems"))->checkedId();
}

void TfrmParameters::SetColorKindIndex(int index)
{
    auto* group = findChild<QButtonGroup*>(QStringLiteral("rgColorItems"));
    if (QAbstractButton* button = group->button(index)) {
        button->setChecked(true);
    } else {
        // No item for that value: none is selected.
        group->setExclusive(false);
        for (QAbstractButton* b : group->buttons())
            b->setChecked(false);
        group->setExclusive(true);
    }
    rgColorClick();
}

void TfrmParameters::edtbtnFTPChange()
{
    auto* edit = qobject_cast<QLineEdit*>(sender());
    if (QAction* clear = TButtonedEdit::RightButton(edit))
        clear->setEnabled(!edit->text().isEmpty());
}

void TfrmParameters::edtbtnFTPRightButtonClick()
{
    const auto* button = qobject_cast<QAction*>(sender());
    auto* edit = button ? qobject_cast<QLineEdit*>(button->parent()) : nullptr;
    if (edit && TButtonedEdit::RightButton(edit) == button)
        edit->clear();
}

void TfrmParameters::edtbtnFTPPasswordLeftButtonClick()
{
    QLineEdit* edit = ui->edtbtnFTPPassword;
    if (edit->echoMode() == QLineEdit::Password) {
        edit->setEchoMode(QLineEdit::Normal);
        edit->setToolTip(tr("Hide password"));
    } else {
        edit->setEchoMode(QLineEdit::Password);
        edit->setToolTip(tr("Show password"));
    }
}

void TfrmParameters::rgColorClick()
{
    switch (ColorKindIndex()) {
    case bckFile:
        ui->rgColor->setToolTip(tr("A file with extension \".color\" is uploaded when an image is shared"));
        break;
    case bckParameter:
        ui->rgColor->setToolTip(tr("A parameter \"color=#COLOUR\" is added in the generated URL"));
        break;
    case bckIgnore:
        ui->rgColor->setToolTip(tr("No background color"));
        break;
    default:
        ui->rgColor->setToolTip(QString());
        break;
    }
}

void TfrmParameters::edtbtnEditorChange()
{
    QLineEdit* edit = ui->edtbtnEditor;
    if (QAction* clear = TButtonedEdit::RightButton(edit))
        clear->setEnabled(!edit->text().isEmpty());
    const QString shown = edit->hasFocus() ? edit->text() : fnEditor;
    const bool exists = !shown.isEmpty() && QFileInfo(shown).isFile();
    // An empty field shows its placeholder in the field's font: there is no path to strike out.
    const bool empty = edit->text().isEmpty();
    QFont font = edit->font();
    font.setBold(exists);
    font.setStrikeOut(!exists && !empty);
    edit->setFont(font);
}

void TfrmParameters::edtbtnEditorEnter()
{
    ui->edtbtnEditor->setText(fnEditor);
}

void TfrmParameters::edtbtnEditorExit()
{
    const QString text = ui->edtbtnEditor->text();
    // The abbreviated display is never taken for the path (it may still be shown when the field
    // loses the focus right after a file was chosen).
    if (!text.startsWith(ellipsis))
        fnEditor = text;
    if (fnEditor.size() > 28)
        ui->edtbtnEditor->setText(ellipsis + fnEditor.right(29));
    else
        edtbtnEditorChange();
}

void TfrmParameters::edtbtnEditorLeftButtonClick()
{
    if (dlgOpenEditor->exec() != QDialog::Accepted || dlgOpenEditor->selectedFiles().isEmpty())
        return;
    const QString chosen = dlgOpenEditor->selectedFiles().constFirst();
    SetEditor(chosen);
    ui->edtbtnEditor->setText(fnEditor);
    edtbtnEditorExit();
    dlgOpenEditor->selectFile(QFileInfo(chosen).fileName());
}

bool TfrmParameters::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->edtbtnEditor) {
        if (event->type() == QEvent::FocusIn)
            edtbtnEditorEnter();
        else if (event->type() == QEvent::FocusOut)
            edtbtnEditorExit();
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmParameters::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        FormActivate();
}

void TfrmParameters::FormActivate()
{
    // The whole dialog lies inside the work area of the screen that holds it.
    FitToScreen(this);
}

void TfrmParameters::showEvent(QShowEvent* event)
{
    // Sized and placed for the screen before the window manager maps it.
    FitToScreen(this);
    QDialog::showEvent(event);
}
