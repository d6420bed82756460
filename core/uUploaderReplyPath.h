#pragma once

#include <QByteArray>
#include <QString>

// The two path languages of the uploader expressions, over a reply's text. Both give an empty
// text when the reply does not parse or the path leads nowhere: the caller then tells what the
// reply was.
namespace TUploaderReplyPath {
// "data.link", "files[0].url", "$.files[-1]['url']", "[0].url" for a reply that is an array.
// A string gives its text, a number or true/false their JSON text, an object or array its
// compact JSON, null nothing.
QString Json(const QByteArray& json, const QString& path);
// Simple absolute paths: "/rsp/image/url", "//url" (anywhere), "/rsp/item[2]/link" (the
// second of its name, from 1), "/rsp/image/@href" (an attribute), "text()" at the end. A path
// without a leading "/" starts at the top. The text of an element is all the text within it,
// trimmed. Names are matched without their namespace prefix.
QString Xml(const QByteArray& xml, const QString& path);
} // namespace TUploaderReplyPath
