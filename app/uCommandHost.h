#pragma once

#include "settings/uSettings.h"

#include <QString>

#include <memory>

class QWidget;
class TIntake;
namespace Ui {
class TfrmMainPelcast;
}

// What the main window's command units (intake, share) reach of the window that hosts them:
// the settings, the window's controls, the file behind the current image and a few services.
// The main window implements it, so these units need not include the window's header.
class TCommandHost : public TSettingsFields
{
public:
    TCommandHost();
    virtual ~TCommandHost();

    // The window's controls, made from its layout (set up by the window).
    std::unique_ptr<Ui::TfrmMainPelcast> ui;
    // The file behind the current image (empty for an image held only in memory).
    QString fnImage;

    // The window itself: owner of the units' dialogs and helpers.
    virtual QWidget& Window() = 0;
    virtual TIntake& Intake() = 0;
    // The feedback sound: silent unless the Beep setting is on.
    virtual void Beep() = 0;
    virtual QString GetTempDirectory() = 0;
    virtual QString GenerateFilename() = 0;
    // The window's commands that the units run in turn.
    virtual void actPasteExecute() = 0;
    virtual void btnTinyURLClick() = 0;
    virtual void btnCopyClick() = 0;
    virtual QString SaveImageTo(const QString& target) = 0;
};
