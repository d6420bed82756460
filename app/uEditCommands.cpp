#include "app/uEditCommands.h"

#include "app/uBusyCursor.h"
#include "app/uCommandHost.h"
#include "core/uCurrentImage.h"
#include "app/uIntake.h"
#include "core/uDialogs.h"
#include "editor/fImageEditor.h"
#include "imaging/uImageHelper.h"

#include <QApplication>
#include <QProcess>

#include <memory>

namespace EditCommands {

void ImageEdit(TCommandHost& main)
{
    try {
        std::unique_ptr<TfrmImageEditor> frmImageEditor;
        QString ext;
        {
            TBusyCursor busy;
            ext = main.fnImage.isEmpty() ? QStringLiteral(".jpg") : TCurrentImage::ExtensionOf(main.fnImage);
            frmImageEditor = std::make_unique<TfrmImageEditor>(
                &main.Window(),
                TEditorHost{[&main] { return main.GetTempDirectory() + main.GenerateFilename(); },
                            [&main] { main.Beep(); }});
            frmImageEditor->SetImage(main.Intake().Picture());
        }
        if (frmImageEditor->exec() != QDialog::Accepted)
            return;

        const QString fnPng = frmImageEditor->GetImage();
        // A file without extension is read back as PNG, so its result stays PNG too.
        if (frmImageEditor->Transparent() || ext.isEmpty()) {
            main.fnImage = fnPng;
        } else {
            TPngImage png;
            png.LoadFromFile(fnPng);
            main.fnImage = fnPng.left(fnPng.size() - 4) + ext;
            TImageHelper::SaveGraphicAs(TGraphic(std::move(png)), TImageHelper::GetGraphicType(main.fnImage),
                                        main.fnImage);
        }
        main.Intake().LoadImage(main.fnImage);
    } catch (const EImageError& e) {
        Dialogs().Error(e.Message());
    } catch (const std::exception& e) {
        Dialogs().Error(QString::fromLocal8Bit(e.what()));
    }
}

bool StartEditor(const QString& program, const QString& fileName)
{
    return !program.isEmpty() && QProcess::startDetached(program, {fileName});
}

void CustomEdit(TCommandHost& main)
{
    try {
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
