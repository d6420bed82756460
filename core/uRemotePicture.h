#pragma once

#include "imaging/uGraphic.h"

#include <QString>

class TCurlTransfer;
class THttpClient;

// A remote picture fetched over HTTP into the file `local` (replacing a file of that name) and
// decoded while it arrives: every piece goes to the file and to the decoder as it comes, so
// neither waits for the end of the download and, for a PNG, the bytes are never held whole.
// The other kinds are decoded once their last byte is in. The transfer brings its limits and
// its Progress signal; Abort() on it cancels.
//
// Throws ENetError for a failed download (its text; no file stays), std::runtime_error
// "<local>: <why>" for a file that cannot be written (no file stays), and the loader's
// EImageError for bytes that do not decode (the file stays, written whole). When several go
// wrong, the first of these three is told.
TGraphic DownloadPicture(THttpClient& http, TCurlTransfer& transfer, const QString& address,
                         const QString& local);
