// The clipboard offer as Paste reads it: an address list (text/uri-list) and a text, turned
// into local file names, or into the local name a downloaded picture gets.
#include "core/uClipboardOffer.h"
#include "core/uCurrentImage.h"
#include "app/uIntake.h"
#include "tests/fuzz/uFuzzSupport.h"

#include <QClipboard>
#include <QMimeData>
#include <QUrl>

namespace {

// The local name of a remote picture stays a plain name inside the folder.
void CheckLocalName(const QString& address)
{
    // The folder ends with a slash so that everything after it, taken off by mid below, is the
    // file name alone; the name is only checked as a string here.
    static const QString folder = QStringLiteral("/nonexistent/velbrook-fuzz/");
    const QString local = TIntake::RemoteImageFileName(address, folder);
    Fuzz::Check(local.startsWith(folder), "the local name is in the folder", local);
    const QString name = local.mid(folder.size());
    // An empty name, ".", ".." or a name holding a slash would point at the folder itself, at its
    // parent or at a subfolder, so each of them fails.
    Fuzz::Check(!name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
                    !name.contains(u'/'),
                "the local name never leaves the folder", local);
    // Each UTF-16 unit is tested on its own: any unit below 0x20, or 0x7F, fails the check.
    for (const QChar c : name)
        Fuzz::Check(c.unicode() >= 0x20 && c.unicode() != 0x7F, "the local name has no control character",
                    local);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::EnsureApplication(Fuzz::TApp::Widgets);
    const TClipboardOffer& offer = TClipboardOffer::Instance();
    Fuzz::TReader in(data, size);
    // Bit 0 of the first byte puts the address list on the clipboard and bit 1 the text; for
    // example 3 puts both, and the other bits do nothing.
    const uint8_t formats = in.Byte();
    const QByteArray rest = in.Rest();
    // The rest of the input is split at its first NUL: "a\0b" gives the address list "a" and the
    // text "b". Without a NUL, all of it is the address list and the text is empty.
    const qsizetype split = rest.indexOf('\0');
    const QByteArray uris = split < 0 ? rest : rest.left(split);
    const QByteArray text = split < 0 ? QByteArray() : rest.mid(split + 1);

    auto* mime = new QMimeData;
    if (formats & 1)
        mime->setData(QStringLiteral("text/uri-list"), uris);
    if (formats & 2)
        mime->setData(QStringLiteral("text/plain"), text);
    QGuiApplication::clipboard()->setMimeData(mime);
    // Events are processed once, so that whatever the clipboard change posts is handled before the
    // offer is asked about its formats.
    QCoreApplication::processEvents();
    Fuzz::Check(offer.HasUrls() == bool(formats & 1) && offer.HasText() == bool(formats & 2),
                "the offer lists the formats on the clipboard");

    const QStringList files = TIntake::LocalFiles(TClipboardOffer::Data());
    const QString one = TIntake::GetClipboardFileName();
    // A single file name may come back only when the list read from the same data holds exactly
    // one file.
    Fuzz::Check(one.isEmpty() || files.size() == 1, "one file name only for one copied file");

    const QString offered = TClipboardOffer::Data()->text();
    // These two calls are only run, to see that they handle any text; their results are not
    // checked.
    TCurrentImage::IsAcceptedImage(offered);
    TCurrentImage::ExpandEnvironment(offered);
    if (offered.startsWith(QLatin1String("http://")) || offered.startsWith(QLatin1String("https://")))
        CheckLocalName(offered);
    for (const QUrl& url : TClipboardOffer::Data()->urls())
        CheckLocalName(url.toString());
    return 0;
}
