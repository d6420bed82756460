/*
 * Runs the preview's two edit commands against the command host. ImageEdit opens the built-in
 * editor modally on the intake's picture and stores its tool style back in the settings fields.
 * When the edit is accepted, it writes the result to a new file in the temporary folder and loads
 * that file as the current image. CustomEdit passes the current file to the external program in
 * fnEditor, first writing the image to a PNG file when it lives only in memory. Failures are
 * reported through Dialogs().
 */
#include "app/uEditCommands.h"

#include "app/uCommandHost.h"
#include "app/uIntake.h"
#include "core/uCurrentImage.h"
#include "core/uDialogs.h"
#include "editor/fImageEditor.h"
#include "imaging/uImageHelper.h"
#include "platform/uFreedMemory.h"
#include "widgets/uBusyCursor.h"
#include "widgets/uColorBox.h"

#include <QApplication>
#include <QProcess>

#include <memory>

namespace EditCommands {

namespace {
// The settings hold the colour as the colour box does.
TAnnotationStyle EditorStyle(const TSettingsFields& fields)
{
    // Colour settings are stored as the colour box's integer form and converted both ways here and
    // in KeepEditorStyle.
    TAnnotationStyle style;
    style.Colour = TColorBox::ToQColor(quint32(fields.iEditorColor));
    style.Width = fields.iEditorWidth;
    style.FontSize = fields.iEditorFontSize;
    style.Filled = fields.bEditorTextFill;
    style.RedactColour = TColorBox::ToQColor(quint32(fields.iEditorRedactColor));
    style.HighlighterColour = TColorBox::ToQColor(quint32(fields.iEditorHighlighterColor));
    return style;
}

void KeepEditorStyle(TSettingsFields& fields, const TAnnotationStyle& style)
{
    fields.iEditorColor = int(TColorBox::FromQColor(style.Colour));
    fields.iEditorWidth = style.Width;
    fields.iEditorFontSize = style.FontSize;
    fields.bEditorTextFill = style.Filled;
    fields.iEditorRedactColor = int(TColorBox::FromQColor(style.RedactColour));
    fields.iEditorHighlighterColor = int(TColorBox::FromQColor(style.HighlighterColour));
}
} // namespace

void ImageEdit(TCommandHost& main)
{
    try {
        std::unique_ptr<TfrmImageEditor> frmImageEditor;
        QString ext;
        {
            // The block ends before exec, so the busy cursor only covers building the editor and
            // not the editing itself.
            TBusyCursor busy;
            // An image held only in memory defaults to ".jpg".
            ext = main.fnImage.isEmpty() ? QStringLiteral(".jpg") : TCurrentImage::ExtensionOf(main.fnImage);
            TEditorHost host;
            // The callbacks capture the host by reference; the editor never outlives this call.
            host.NewTempName = [&main] { return main.GetTempDirectory() + main.GenerateFilename(); };
            host.Beep = [&main] { main.Beep(); };
            host.Style = EditorStyle(main);
            frmImageEditor = std::make_unique<TfrmImageEditor>(&main.Window(), host);
            frmImageEditor->SetImage(main.Intake().Picture());
        }
        const bool accepted = frmImageEditor->exec() == QDialog::Accepted;
        // The tools' colour, width and text settings are kept whether the picture is or not.
        KeepEditorStyle(main, frmImageEditor->Style());
        if (!accepted) {
            // The editor is destroyed before memory is returned, so its picture is actually freed.
            frmImageEditor.reset();
            ReturnFreedMemory();
            return;
        }

        // A file without extension is read back as PNG, so its result stays PNG too.
        if (frmImageEditor->Transparent() || ext.isEmpty())
            ext = QStringLiteral(".png");
        // The name is the temporary folder, a new generated name and the chosen extension.
        const QString fnResult = main.GetTempDirectory() + main.GenerateFilename() + ext;
        {
            // The picture leaves the editor without a copy, and the editor goes before the
            // picture is written: the result is never held twice.
            TGraphic result(frmImageEditor->TakeImage());
            frmImageEditor.reset();
            ReturnFreedMemory();
            TBusyCursor busy;
            TImageHelper::SaveGraphicAs(result, TImageHelper::GetGraphicType(fnResult), fnResult);
        }
        // fnImage is set before loading, so the loaded image has its file behind it.
        main.fnImage = fnResult;
        main.Intake().LoadImage(main.fnImage);
    } catch (const EImageError& e) {
        Dialogs().Error(e.Message());
    } catch (const std::exception& e) {
        Dialogs().Error(QString::fromLocal8Bit(e.what()));
    }
}

bool StartEditor(const QString& program, const QString& fileName)
{
    // False for an empty program or a failed start; the file name goes as one argument without a
    // shell.
    return !program.isEmpty() && QProcess::startDetached(program, {fileName});
}

void CustomEdit(TCommandHost& main)
{
    try {
        // SaveImageTo returns empty after telling the user of a failure, and the check below then
        // skips the editor.
        if (main.fnImage.isEmpty())
            main.fnImage =
                main.SaveImageTo(main.GetTempDirectory() + main.GenerateFilename() + QStringLiteral(".png"));
        if (!main.fnImage.isEmpty() && !StartEditor(main.fnEditor, main.fnImage))
            Dialogs().Information(QStringLiteral("Cannot open external editor!"));
    } catch (const std::exception&) {
        Dialogs().Information(QStringLiteral("Cannot open external editor!"));
    }
}

} // namespace EditCommands
