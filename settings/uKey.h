#pragma once

#include <QString>

// Turns a settings value into a printable enciphered text and back. The stored form is part of
// the settings file format: SHA-1 of the key text's UTF-16LE bytes gives the Triple-DES key
// (digest followed by four zero bytes), the initial vector is the block operation on eight
// zero bytes, and the value's UTF-16LE bytes go through CFB-8, then standard Base64.
// Neither operation fails: unexpected input gives an arbitrary text, never an error. When the
// cipher cannot run on this system (see CanRun), both give the empty text.
class TKey
{
public:
    TKey() = delete;

    // An empty key selects DefaultKey().
    static QString Encrypt(const QString& S, const QString& sKey = QString());
    static QString Decrypt(const QString& S, const QString& sKey = QString());
    // False when the cipher cannot run on this system: libcrypto cannot be loaded, or it refuses
    // Triple-DES (as it does in FIPS mode). The empty value needs no cipher.
    static bool CanRun();

    // The installation's key text: the environment variable VELBROOK_DEFAULT_KEY, else the first
    // line of the system-wide file /etc/velbrook/default-key, else the value fixed when the
    // program was built (the CMake cache variable VELBROOK_DEFAULT_KEY), else the stock key.
    static QString DefaultKey();
    // The key every installation uses unless it sets its own.
    static QString StockKey();
};
