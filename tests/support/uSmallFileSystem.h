#pragma once

#include <QString>

// A tmpfs of `size` mounted on `folder` for the life of the object, for a disk that fills up or
// turns read-only under the program; Mounted() false when this process may not mount (needs root).
class TSmallFileSystem
{
public:
    TSmallFileSystem(const QString& folder, const QString& size);
    ~TSmallFileSystem();
    TSmallFileSystem(const TSmallFileSystem&) = delete;
    TSmallFileSystem& operator=(const TSmallFileSystem&) = delete;

    bool Mounted() const { return mounted; }
    // "ro" or "rw".
    bool Remount(const QString& mode);
    // Writes a file until the file system has no room left.
    bool Fill();
    bool Free();

private:
    QString dir;
    bool mounted = false;
};
