#pragma once

// Tool buttons as assistive technologies meet them: a button (with the checkable and checked
// states where it toggles, as a drawing tool does), never a check box, and named by its
// caption or, for a button that shows only a picture, by its hint without the key in brackets
// ("Undo (Ctrl+Z)" is "Undo"). Registered once; later calls do nothing.
void InstallAccessibleToolButtons();
