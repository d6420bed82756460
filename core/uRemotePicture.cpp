#include "core/uRemotePicture.h"

#include "imaging/uByteStream.h"
#include "net/uHttpClient.h"

#include <QFile>
#include <QScopeGuard>

#include <future>
#include <stdexcept>

namespace {
std::runtime_error WriteError(const QFile& file)
{
    return std::runtime_error(
        QStringLiteral("%1: %2").arg(file.fileName(), file.errorString()).toStdString());
}
} // namespace

TGraphic DownloadPicture(THttpClient& http, TCurlTransfer& transfer, const QString& address,
                         const QString& local)
{
    // Unbuffered: the pieces are already large, and nothing is copied once more.
    QFile file(local);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        throw WriteError(file);
    auto partial = qScopeGuard([&file] { file.remove(); });

    TByteStream stream;
    std::future<TGraphic> decoded =
        std::async(std::launch::async, [&local, &stream] { return TGraphic::FromStream(local, stream); });
    // The decoder waits for bytes: it learns of the end whatever ends the download.
    auto ended = qScopeGuard([&stream, &decoded] {
        stream.Close(false);
        decoded.wait();
    });

    bool writeFailed = false;
    try {
        http.Get(address, transfer, [&file, &stream, &writeFailed](const char* data, qsizetype n) {
            if (file.write(data, n) != n) {
                writeFailed = true;
                return false;
            }
            // A decoder that has given up takes nothing more; the file is still written whole.
            stream.Write(data, n);
            return true;
        });
    } catch (const ENetError&) {
        if (writeFailed)
            throw WriteError(file);
        throw;
    }
    stream.Close(true);
    file.close();
    if (file.error() != QFileDevice::NoError)
        throw WriteError(file);
    partial.dismiss();
    ended.dismiss();
    return decoded.get();
}
