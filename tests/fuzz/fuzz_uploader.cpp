// Custom uploader files and their expressions, as an image host or a stranger hands them over:
// any bytes are a file that is refused in words or read; a file read and written reads back the
// same; the first line, read as an expression, evaluates over the rest taken as the reply.
#include "core/uCustomUploader.h"
#include "core/uUploaderExpression.h"
#include "tests/fuzz/uFuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::EnsureApplication(Fuzz::TApp::Core);
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    try {
        const TCustomUploader uploader = TCustomUploaderFile::Parse(bytes);
        const QByteArray written = TCustomUploaderFile::Write(uploader);
        Fuzz::Check(TCustomUploaderFile::Write(TCustomUploaderFile::Parse(written)) == written,
                    "a file read and written reads back the same", QString::fromUtf8(written));
    } catch (const EUploaderError&) {
    }

    const qsizetype line = bytes.indexOf('\n');
    const QString text = QString::fromUtf8(line < 0 ? bytes : bytes.left(line));
    TUploaderReply reply;
    reply.Status = 200;
    reply.Body = line < 0 ? QByteArray() : bytes.mid(line + 1);
    reply.Url = QStringLiteral("https://example.org/upload");
    reply.Headers = {{QStringLiteral("Location"), QStringLiteral("https://example.org/a.png")}};
    for (const TUploaderSyntax syntax : {TUploaderSyntax::Braces, TUploaderSyntax::Dollars}) {
        try {
            const TUploaderExpression expression =
                TUploaderExpression::Parse(text, syntax, {QStringLiteral("(.+)")});
            TUploaderContext context;
            context.FileName = QStringLiteral("shot.png");
            context.Input = QStringLiteral("input");
            context.Reply = &reply;
            for (const TValuePlace place : {TValuePlace::Text, TValuePlace::JsonBody, TValuePlace::XmlBody})
                (void)expression.Evaluate(context, place);
        } catch (const EUploaderError&) {
        }
    }
    return 0;
}
