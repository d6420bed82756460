#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <stdexcept>

// A custom uploader that cannot be used, or a value it cannot build. what() holds the text shown
// to the user (UTF-8).
class EUploaderError : public std::runtime_error
{
public:
    explicit EUploaderError(const QString& text) : std::runtime_error(text.toStdString()) {}
    QString Text() const { return QString::fromUtf8(what()); }
};

// The user answered a question of the uploader with Cancel: the upload does not start.
class EUploaderCancelled : public EUploaderError
{
public:
    using EUploaderError::EUploaderError;
};

// The two forms of the expressions: {json:data.url} in files of version 14 and later,
// $json:data.url$ (with a RegexList for $regex:N|GROUP$) in earlier ones.
enum class TUploaderSyntax { Braces, Dollars };

// Where a value goes. It decides which file names may be put in it (see CheckFileName) and how
// the results of expressions are escaped (JSON and XML bodies).
enum class TValuePlace { Address, Query, Header, FormField, JsonBody, XmlBody, Text };

// What the server answered, for the expressions that read the reply.
struct TUploaderReply
{
    long Status = 0;
    QByteArray Body;
    // The address the reply came from (after redirects).
    QString Url;
    // The reply's headers, in order.
    QList<QPair<QString, QString>> Headers;
};

// What the expressions of one upload read: the file's name, the text given as input, the
// reply once there is one, and the questions the user answers.
struct TUploaderContext
{
    QString FileName;
    QString Input;
    const TUploaderReply* Reply = nullptr;
    // {prompt:TITLE|DEFAULT}: the text typed, or nothing for Cancel. Without it, the default.
    std::function<std::optional<QString>(const QString& title, const QString& value)> Prompt;
    // {select:a|b}: the option chosen, or nothing for Cancel. Without it, the first option.
    std::function<std::optional<QString>(const QStringList& options)> Select;
    // The same question is asked once per upload.
    QHash<QString, QString> Answers;
};

// One text of a custom uploader with its expressions, checked when it is read:
//
//     {response} {responseurl} {header:NAME} {json:PATH} {json:TEXT|PATH} {xml:PATH}
//     {xml:TEXT|PATH} {regex:PATTERN|GROUP} {filename} {input} {random:a|b|...}
//     {base64:TEXT} {prompt:TITLE|DEFAULT} {select:a|b|...}
//
// Arguments may hold expressions ({base64:{input}}). A backslash makes the next "{", "}", "|"
// or "\" (in the older form "$", "|" or "\") plain text; before any other character it stays,
// so regular expressions keep their \d and \s. A "{" that does not start a known name is plain
// text, so JSON bodies need no escapes; a known-looking name that is unknown ({jsn:url}) is an
// error, not text.
class TUploaderExpression
{
public:
    TUploaderExpression() = default;
    // Throws EUploaderError for an unknown name, a wrong number of arguments, a missing "}" or an
    // invalid regular expression. `regexList` serves the older $regex:N|GROUP$.
    static TUploaderExpression Parse(const QString& text, TUploaderSyntax syntax,
                                     const QStringList& regexList = {});

    // Throws EUploaderError (EUploaderCancelled for a cancelled question) when a value cannot be
    // built: a file name that would leave its place, a reply that is needed and missing.
    QString Evaluate(TUploaderContext& context, TValuePlace place) const;

    // True when the text reads the reply ({response}, {json:PATH}, ...): it cannot be part of
    // the request.
    bool NeedsReply() const;
    bool IsEmpty() const { return nodes.isEmpty(); }

    // Throws EUploaderError when `name` holds a character that would end the value of `place`
    // early (a quote or a line break in a header, a "/" in an address...).
    static void CheckFileName(const QString& name, TValuePlace place);
    // Whether `text` holds an expression of the other form than `syntax` (a "$json:x$" in a
    // file of version 14...).
    static bool HoldsOtherSyntax(const QString& text, TUploaderSyntax syntax);

    struct TNode
    {
        QString Text; // plain text, when Name is empty
        QString Name;
        QList<QList<TNode>> Arguments;
    };

private:
    QList<TNode> nodes;
};
