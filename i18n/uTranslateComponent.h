#pragma once

class QObject;

// Replaces every translatable text of `root` and of every object it owns (captions, labels,
// tooltips, status tips, placeholder texts, list items) by its translation, when the installed
// translators know the text; other texts stay as they are. A tooltip and a status tip that
// together form a hint "short|long" are looked up as that one text. The text content of edit
// fields is data and is left alone.
void TranslateComponent(QObject* root);

// Shows an "&" that marks no letter (the one in "Noir & blanc") as written in the captions of
// `root` and its children that take "&" as the accelerator mark (buttons, group boxes, menus,
// actions, labels of a field), instead of underlining the blank after it. "&&" and an "&"
// before a letter or digit keep their meaning.
void ShowLoneAmpersands(QObject* root);
