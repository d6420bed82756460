#pragma once

#include <QString>

#include <stdexcept>

// An error of the temporary folder (a file that cannot be deleted, a folder that is not ours);
// what() holds the text shown to the user (UTF-8).
class ETempFolderError : public std::runtime_error
{
public:
    explicit ETempFolderError(const QString& text) : std::runtime_error(text.toStdString()) {}
};

// The rules behind the current image that need no window: which texts name an acceptable
// image, the temporary folder and its names, and the kinds offered by the save dialog.
// Static members only.
class TCurrentImage
{
public:
    TCurrentImage() = delete;

    // The accepted image extensions, each lower case with its dot, between vertical bars.
    static constexpr const char* AcceptedExtensions = "|.bmp|.jpg|.jpeg|.gif|.png|";

    // The extension of a name as typed: from its last full stop to the end, unless a path
    // delimiter or a colon comes after that full stop (then empty).
    static QString ExtensionOf(const QString& name);
    // The extension lower-cased (letters A to Z only) is in AcceptedExtensions.
    static bool HasAcceptedExtension(const QString& name);
    // True for an existing file (links followed; folders are not files) whose extension is
    // accepted, or a remote address whose path's extension is (the query and the fragment do not
    // count). Never throws.
    static bool IsAcceptedImage(const QString& text);
    // The text begins with "http://" or "https://" exactly.
    static bool IsRemoteAddress(const QString& text);
    // An address without its query and fragment: what its extension is taken from.
    static QString AddressPath(const QString& address);
    // Why IsAcceptedImage refuses a remote address, for the user; empty for any other text.
    static QString RefusalReason(const QString& text);

    // Replaces each %NAME% by the environment variable NAME; a reference to an undefined variable
    // stays as written. Leading and trailing spaces and control characters are removed.
    static QString ExpandEnvironment(const QString& text);

    // A new random GUID as 36 upper-case characters without braces.
    static QString GenerateFilename();

    // The per-user temporary folder `<system temporary folder>/<name>-<uid>/`, ending in "/".
    // Created 0700 when missing; refused (ETempFolderError) when it is a link, not a folder, or
    // belongs to another user, so nothing of ours is ever written where someone else decides.
    static QString GetTempDirectory(const QString& internalName);

    // Deletes the files directly in `folder` (sub-folders and their contents stay), in the order
    // the file system lists them, except `keep` (a file of that folder, or empty). A deletion
    // that fails because the file is gone, access is denied or it is busy throws ETempFolderError
    // with the system's text; the files not yet reached stay. Other failures are passed over.
    static void ClearTempDirectory(const QString& folder, const QString& keep = QString());

    // The save dialog's five entries (JPEG, PNG, GIF, BMP, All files), numbered from 1.
    static QString SaveFilter();
    // The entry of a file name's image kind; an unknown kind gives 5 (All files).
    static int FilterIndexForFile(const QString& fileName);
    // ".png", ".gif" or ".bmp" for the entries 2, 3 and 4; ".jpg" for any other.
    static QString DefaultExtForFilterIndex(int filterIndex);
    // The chosen name completed with the selected entry's extension unless it already ends in
    // an accepted image extension (letter case ignored).
    static QString CompleteSaveName(const QString& fileName, int filterIndex);
};
