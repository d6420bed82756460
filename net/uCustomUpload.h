#pragma once

#include "core/uCustomUploader.h"
#include "core/uUploadLinks.h"
#include "net/uCurlTransfer.h"

// A picture sent to an image host as its custom uploader file describes the request, and the
// links read from the reply:
//
//     TCustomUpload upload(store.Load(name));
//     TUploaderContext context;
//     context.FileName = "0C4B….png";            // the name {filename} gives and the host sees
//     context.Prompt = ...;                      // the UI's questions, when there is a UI
//     TCurlTransfer transfer;                    // its Progress signal; Abort() cancels
//     TUploadLinks links = upload.Upload(localFile, context, transfer);
//
// The method, the query Parameters (added to the RequestURL's own query), the Headers and the
// body: MultipartFormData (the Arguments as fields, then the file streamed under FileFormName),
// FormURLEncoded (the Arguments), JSON or XML (Data, with the values of expressions escaped for
// it), Binary (the file streamed as the body) or None. Redirects are followed (five at most,
// never from https to http) and {responseurl} is where they led.
//
// Throws ENetError when the transfer fails (its text; "Operation aborted" after Abort()),
// EUploaderError when the uploader cannot build its request or its reply holds no link (the
// reply is shown), and EUploaderCancelled when the user cancels one of its questions.
class TCustomUpload
{
public:
    explicit TCustomUpload(TCustomUploader uploader);

    TUploadLinks Upload(const QString& fileName, TUploaderContext& context, TCurlTransfer& transfer);

    // Opens a deletion address an upload gave, as a browser does (GET, redirects followed);
    // throws ENetError when the host does not answer with success.
    static void Delete(const QString& deletionUrl, TCurlTransfer& transfer);

    // The picture's type from its name: image/png, image/jpeg, image/gif, image/bmp, else
    // application/octet-stream.
    static QByteArray ContentTypeOf(const QString& fileName);

private:
    TCustomUploader uploader;
};
