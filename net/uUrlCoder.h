#pragma once

#include <QString>

// Decoding and re-encoding of an address before it is handed to the shortening service, so that
// an address that is already percent-encoded is not encoded twice.
class TUrlCoder
{
public:
    // "%XX" becomes that byte, "%uXXXX" that UTF-16 character; other characters stand for their
    // UTF-8 bytes; the bytes are read as UTF-8. "+" stays "+". A malformed escape is dropped
    // together with the characters it spans.
    static QString Decode(const QString& text);

    // Scheme "://" host [":" port] path document ["?" query], each part percent-encoded where
    // needed; the user information and the fragment are left out, and the port only when it is
    // the scheme's usual one. Throws std::runtime_error for a text without "://" or host.
    static QString Encode(const QString& address);

    // The request address of the shortening service for an address: base + "/api-create.php?url="
    // + Encode(Decode(address)) with its fragment, where "&", "+" and "#" are escaped so that the
    // service's parameter carries the whole address.
    static QString ShortenRequest(const QString& base, const QString& address);
};
