#pragma once

class QObject;

// Replaces every translatable text of `root` and of every object it owns (captions, labels,
// tooltips, status tips, placeholder texts, list items) by its translation, when the installed
// translators know the text; other texts stay as they are. A tooltip and a status tip that
// together form a hint "short|long" are looked up as that one text. The text content of edit
// fields is data and is left alone.
void TranslateComponent(QObject* root);
