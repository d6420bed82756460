#pragma once

#include <QString>

class TCommandHost;

// The two editing commands of the preview menu, run by the main window's thin handlers.
namespace EditCommands {
// Edit: the built-in editor on the current image. After Ok the result becomes the current
// image, written in the temporary folder in the kind of the file behind it (JPEG for an image
// held only in memory; PNG once transparency was applied). Cancel changes nothing.
void ImageEdit(TCommandHost& main);
// Custom edit: the external editor of the settings on the file behind the current image (an
// image held only in memory is first written as a PNG file in the temporary folder).
void CustomEdit(TCommandHost& main);
// Starts `program` with `fileName` as its one argument, without a shell; false when it cannot start.
bool StartEditor(const QString& program, const QString& fileName);
} // namespace EditCommands
