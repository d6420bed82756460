#pragma once

#include "core/uCustomUploader.h"

// The addresses an upload gives, read from the reply through the uploader's URL, ThumbnailURL
// and DeletionURL.
struct TUploadLinks
{
    QString Url;
    QString ThumbnailUrl; // empty when the uploader gives none, or nothing usable
    QString DeletionUrl;  // likewise
};

// The reply in `context` read as the uploader says. Throws EUploaderError that shows the reply
// (or the uploader's ErrorMessage, when it reads one from the reply) for a status that is not
// 2xx and for a link that is not one http or https address: such a link is never given out.
TUploadLinks ReadUploadLinks(const TCustomUploader& uploader, TUploaderContext& context);

// One http or https address with a host, without spaces or line breaks.
bool IsWebAddress(const QString& text);
