/*
 * Constructs and destroys the controls holder where the Ui type is complete.
 */
#include "app/uCommandHost.h"

#include "ui_fPelcastMain.h"

TCommandHost::TCommandHost() : ui(std::make_unique<Ui::TfrmMainPelcast>()) {}

TCommandHost::~TCommandHost() = default;
