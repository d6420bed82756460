#pragma once

#include <QString>

class ENetError;

// What the user reads when a share, a download or a shortening fails: what failed, on which
// server or address, and what to do, in the program's words (translated), with the server's or
// the network library's own words kept after them.
class TFailureMessages
{
public:
    TFailureMessages() = delete;

    // A share to the server `server` whose image was to be stored as `remotePath`.
    static QString Share(const ENetError& error, const QString& server, const QString& remotePath);
    // The download of the picture at `address`.
    static QString Download(const ENetError& error, const QString& address);
    // The shortening of an address by the service at `service`.
    static QString Shorten(const ENetError& error, const QString& service);
};
