/*
 * Parses the texts of a custom uploader into lists of nodes, each either plain text or a named
 * call whose arguments are node lists of their own. TParser reads either the nesting brace form or
 * the flat dollar form, and rejects unknown names and wrong argument counts at parse time.
 * TEvaluator computes the arguments before each call and escapes only the outermost results for
 * the target place. Answers to prompt and select are cached in the context.
 */
#include "core/uUploaderExpression.h"

#include "core/uUploaderReplyPath.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace {
QString Tr(const char* text)
{
    return QCoreApplication::translate("TCustomUploader", text);
}

// One entry of the table below: a name and the inclusive range of arguments it accepts.
struct TFunction
{
    const char* Name;
    int Least;
    int Most; // -1: any number
};

// The names of the expressions and how many arguments each takes.
constexpr TFunction Functions[] = {
    {"response", 0, 0}, {"responseurl", 0, 0}, {"header", 1, 1},   {"json", 1, 2},
    {"xml", 1, 2},      {"regex", 1, 2},       {"filename", 0, 0}, {"input", 0, 0},
    {"random", 1, -1},  {"base64", 1, 1},      {"prompt", 0, 2},   {"select", 1, -1},
};

// Matches the lowercase names exactly; Known lowercases first, so {JSON:x} resolves to json.
const TFunction* FindFunction(const QString& name)
{
    for (const TFunction& f : Functions)
        if (name == QLatin1String(f.Name))
            return &f;
    return nullptr;
}

// Judges one call node without looking into its arguments, which NeedsReply recurses into. Regex
// always reads the reply body.
bool ReadsReply(const TUploaderExpression::TNode& node)
{
    const QString& n = node.Name;
    if (n == u"response" || n == u"responseurl" || n == u"header" || n == u"regex")
        return true;
    // {json:TEXT|PATH} reads its own text; {json:PATH} the reply.
    return (n == u"json" || n == u"xml") && node.Arguments.size() == 1;
}

// True when no node is a call, so the argument's text is known at parse time.
bool IsPlainText(const QList<TUploaderExpression::TNode>& nodes)
{
    for (const auto& node : nodes)
        if (!node.Name.isEmpty())
            return false;
    return true;
}

QString JoinText(const QList<TUploaderExpression::TNode>& nodes)
{
    QString text;
    for (const auto& node : nodes)
        text += node.Text;
    return text;
}

// Merges into a trailing text node; empty text adds nothing, so an empty argument is an empty
// list.
void AppendText(QList<TUploaderExpression::TNode>& nodes, const QString& text)
{
    if (text.isEmpty())
        return;
    if (!nodes.isEmpty() && nodes.last().Name.isEmpty())
        nodes.last().Text += text;
    else
        nodes.append({text, {}, {}});
}

// Reads one text of either form into nodes.
class TParser
{
public:
    // The source and pattern list are kept by reference and must outlive the parser, as they do in
    // Parse, where it is a temporary.
    TParser(const QString& source, TUploaderSyntax form, const QStringList& patterns)
        : text(source), syntax(form), regexList(patterns)
    {
    }

    QList<TUploaderExpression::TNode> Run()
    {
        QList<TUploaderExpression::TNode> nodes =
            syntax == TUploaderSyntax::Braces ? Sequence(false) : Dollars();
        return nodes;
    }

private:
    [[noreturn]] void Fail(const QString& why) const
    {
        throw EUploaderError(Tr("%1 in \"%2\".").arg(why, text));
    }

    // Only these characters lose their backslash; before anything else the backslash stays with
    // the next character, so \d reaches a pattern unchanged.
    bool Escapable(QChar c) const
    {
        return c == u'\\' || c == u'|' ||
               (syntax == TUploaderSyntax::Braces ? (c == u'{' || c == u'}') : c == u'$');
    }

    // The name after an opening character at `at`, when one follows that is ended by ":" or by
    // `close`; empty otherwise.
    QString NameAt(qsizetype at, QChar close) const
    {
        // The name must start with an ASCII letter and go on with ASCII letters, digits or
        // underscores. For {"a":1} the quote is no letter, so the brace stays text.
        qsizetype end = at + 1;
        if (end >= text.size() || !text[end].isLetter() || text[end].unicode() > 127)
            return QString();
        while (end < text.size() && text[end].unicode() < 128 &&
               (text[end].isLetterOrNumber() || text[end] == u'_'))
            ++end;
        if (end >= text.size() || (text[end] != u':' && text[end] != close))
            return QString();
        return text.mid(at + 1, end - at - 1);
    }

    const TFunction& Known(const QString& name) const
    {
        const TFunction* f = FindFunction(name.toLower());
        if (!f)
            Fail(Tr("Unknown expression \"%1\"").arg(name));
        return *f;
    }

    void CheckCall(TUploaderExpression::TNode& node, const TFunction& f) const
    {
        const int count = int(node.Arguments.size());
        if (count < f.Least || (f.Most >= 0 && count > f.Most))
            Fail(Tr("Wrong number of arguments for \"%1\"").arg(node.Name));
        // Only a pattern with no calls in it can be compiled now; one built from expressions is
        // checked when evaluated.
        if (node.Name == u"regex" && IsPlainText(node.Arguments[0])) {
            const QRegularExpression re(JoinText(node.Arguments[0]));
            if (!re.isValid())
                Fail(Tr("Invalid regular expression \"%1\" (%2)").arg(re.pattern(), re.errorString()));
        }
    }

    // Text and {calls} up to the end, or within arguments up to an unescaped "|" or "}".
    QList<TUploaderExpression::TNode> Sequence(bool inArguments)
    {
        QList<TUploaderExpression::TNode> nodes;
        QString plain;
        // In arguments, a '{' taken as text makes its matching '}' and any '|' before it text too.
        // In {base64:{"a":1}}, the first '}' closes the literal brace and the second ends the
        // call.
        int literalBraces = 0; // "{" taken as text, whose "}" is text too
        while (pos < text.size()) {
            const QChar c = text[pos];
            if (c == u'\\' && pos + 1 < text.size() && Escapable(text[pos + 1])) {
                plain += text[pos + 1];
                pos += 2;
            } else if (c == u'{') {
                if (NameAt(pos, u'}').isEmpty()) {
                    plain += c;
                    ++literalBraces;
                    ++pos;
                    continue;
                }
                AppendText(nodes, plain);
                plain.clear();
                nodes.append(Call());
            } else if (inArguments && literalBraces == 0 && (c == u'|' || c == u'}')) {
                // Leaves pos on the '|' or '}' so Call can tell another argument from the end of
                // the call.
                break;
            } else {
                if (c == u'}' && literalBraces > 0)
                    --literalBraces;
                plain += c;
                ++pos;
            }
        }
        AppendText(nodes, plain);
        return nodes;
    }

    TUploaderExpression::TNode Call()
    {
        const qsizetype start = pos;
        // Each level of nesting costs a call here and when the text is evaluated: a file
        // nesting thousands deep would exhaust the stack.
        if (++depth > MostDepth)
            Fail(Tr("Expressions are nested more than %1 deep").arg(MostDepth));
        // Restores depth on every exit from Call, so siblings at one level are not counted as
        // nesting.
        struct TLeave
        {
            int& d;
            ~TLeave() { --d; }
        } leave{depth};
        TUploaderExpression::TNode node;
        const QString name = NameAt(pos, u'}');
        const TFunction& f = Known(name);
        node.Name = QString::fromLatin1(f.Name);
        // NameAt guarantees the character after the name is ':' or '}', so pos lands on one of
        // them.
        pos += 1 + name.size();
        if (text[pos] == u':') {
            ++pos;
            // Each pass reads one argument: a '|' continues with the next, a '}' ends the call,
            // and running out of text is an error. {json:} has one empty argument.
            for (;;) {
                node.Arguments.append(Sequence(true));
                if (pos >= text.size())
                    Fail(Tr("\"}\" missing after \"%1\"").arg(text.mid(start, 40)));
                if (text[pos++] == u'}')
                    break;
            }
        } else {
            ++pos;
        }
        CheckCall(node, f);
        return node;
    }

    // The older form: $name$ or $name:a|b$, without nesting.
    QList<TUploaderExpression::TNode> Dollars()
    {
        QList<TUploaderExpression::TNode> nodes;
        QString plain;
        while (pos < text.size()) {
            const QChar c = text[pos];
            if (c == u'\\' && pos + 1 < text.size() && Escapable(text[pos + 1])) {
                plain += text[pos + 1];
                pos += 2;
                continue;
            }
            // A '$' not followed by a name and then ':' or '$' is plain text, so text such as $5
            // survives.
            const QString name = c == u'$' ? NameAt(pos, u'$') : QString();
            if (name.isEmpty()) {
                plain += c;
                ++pos;
                continue;
            }
            AppendText(nodes, plain);
            plain.clear();
            nodes.append(DollarCall(name));
        }
        AppendText(nodes, plain);
        return nodes;
    }

    TUploaderExpression::TNode DollarCall(const QString& name)
    {
        const qsizetype start = pos;
        const TFunction& f = Known(name);
        TUploaderExpression::TNode node;
        node.Name = QString::fromLatin1(f.Name);
        pos += 1 + name.size();
        if (text[pos] == u':') {
            ++pos;
            QString argument;
            for (;;) {
                if (pos >= text.size())
                    Fail(Tr("\"$\" missing after \"%1\"").arg(text.mid(start, 40)));
                // Arguments here are plain text only: '|' ends one argument, and '$' ends the last
                // one and the call. $json:data.url$ gives the single argument "data.url".
                const QChar c = text[pos];
                if (c == u'\\' && pos + 1 < text.size() && Escapable(text[pos + 1])) {
                    argument += text[pos + 1];
                    pos += 2;
                } else if (c == u'|' || c == u'$') {
                    ++pos;
                    QList<TUploaderExpression::TNode> value;
                    AppendText(value, argument);
                    node.Arguments.append(value);
                    argument.clear();
                    if (c == u'$')
                        break;
                } else {
                    argument += c;
                    ++pos;
                }
            }
        } else {
            ++pos;
        }
        // $regex:N|GROUP$ names the N-th pattern of the RegexList.
        if (node.Name == u"regex" && !node.Arguments.isEmpty()) {
            bool number = false;
            // The index is 1-based: $regex:2|1$ takes the second pattern of the list and group 1.
            // The pattern replaces the argument as text, so CheckCall validates it like a braced
            // one.
            const int index = JoinText(node.Arguments[0]).trimmed().toInt(&number);
            if (!number || index < 1 || index > regexList.size())
                Fail(Tr("\"%1\" names no pattern of the RegexList").arg(text.mid(start, pos - start)));
            node.Arguments[0] = {};
            AppendText(node.Arguments[0], regexList[index - 1]);
        }
        CheckCall(node, f);
        return node;
    }

    const QString& text;
    TUploaderSyntax syntax;
    const QStringList& regexList;
    qsizetype pos = 0;
    static constexpr int MostDepth = 32;
    int depth = 0;
};

QString EscapeFor(const QString& value, TValuePlace place)
{
    if (place == TValuePlace::JsonBody) {
        QString out;
        for (QChar c : value) {
            if (c == u'"' || c == u'\\') {
                out += u'\\';
                out += c;
            } else if (c == u'\n')
                out += QLatin1String("\\n");
            else if (c == u'\r')
                out += QLatin1String("\\r");
            else if (c == u'\t')
                out += QLatin1String("\\t");
            else if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(uint(c.unicode()), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
        return out;
    }
    // toHtmlEscaped covers <, >, & and the double quote; the apostrophe is added for values in
    // single-quoted attributes.
    if (place == TValuePlace::XmlBody)
        return value.toHtmlEscaped().replace(u'\'', QLatin1String("&apos;"));
    return value;
}

// Names the place in CheckFileName's message; Text gives empty, since that place returns before
// any message is built.
QString PlaceName(TValuePlace place)
{
    switch (place) {
    case TValuePlace::Address:
        return Tr("address");
    case TValuePlace::Query:
        return Tr("query parameter");
    case TValuePlace::Header:
        return Tr("header");
    case TValuePlace::FormField:
        return Tr("form field");
    case TValuePlace::JsonBody:
        return Tr("JSON body");
    case TValuePlace::XmlBody:
        return Tr("XML body");
    case TValuePlace::Text:
        break;
    }
    return QString();
}

class TEvaluator
{
public:
    TEvaluator(TUploaderContext& values, TValuePlace where) : context(values), place(where) {}

    // Only top-level call results are escaped, because arguments run with outer false: in
    // {base64:{input}}, the base64 text is escaped once and the input is not escaped. Template
    // text is never escaped.
    QString Run(const QList<TUploaderExpression::TNode>& nodes, bool outer)
    {
        QString out;
        for (const auto& node : nodes)
            out += node.Name.isEmpty() ? node.Text : outer ? EscapeFor(Call(node), place) : Call(node);
        return out;
    }

private:
    // Throws when a text that reads the reply is evaluated before the reply exists, such as one
    // used in the request.
    const TUploaderReply& Reply(const QString& name) const
    {
        if (!context.Reply)
            throw EUploaderError(Tr("\"%1\" reads the reply, which is not there yet.").arg(name));
        return *context.Reply;
    }

    QString Call(const TUploaderExpression::TNode& node)
    {
        // Every argument is evaluated before the call, including those that only form a question's
        // key.
        QStringList a;
        for (const auto& argument : node.Arguments)
            a << Run(argument, false);
        const QString& n = node.Name;
        if (n == u"response")
            return QString::fromUtf8(Reply(n).Body);
        if (n == u"responseurl")
            return Reply(n).Url;
        if (n == u"header") {
            QString found;
            // Compares names ignoring case; with repeated headers the last one wins, and a missing
            // header gives empty.
            for (const auto& [name, value] : Reply(n).Headers)
                if (name.compare(a[0], Qt::CaseInsensitive) == 0)
                    found = value;
            return found;
        }
        if (n == u"json" || n == u"xml") {
            // With two arguments the first is the document to read, otherwise the reply body; the
            // path is always the last argument.
            const QByteArray source = a.size() == 2 ? a[0].toUtf8() : Reply(n).Body;
            const QString path = a.last();
            return n == u"json" ? TUploaderReplyPath::Json(source, path)
                                : TUploaderReplyPath::Xml(source, path);
        }
        if (n == u"regex") {
            // Compiled again because the pattern may come from expressions; {regex:id=(\d+)|1} on
            // the body "id=42" gives "42".
            const QRegularExpression re(a[0]);
            if (!re.isValid())
                throw EUploaderError(
                    Tr("Invalid regular expression \"%1\" (%2)").arg(a[0], re.errorString()));
            const QRegularExpressionMatch m = re.match(QString::fromUtf8(Reply(n).Body));
            if (!m.hasMatch())
                return QString();
            const QString group = a.size() > 1 ? a[1].trimmed() : QString();
            bool number = false;
            const int index = group.toInt(&number);
            // No group gives the whole match, a number gives a numbered group, and any other text
            // gives a named group.
            return group.isEmpty() ? m.captured(0) : number ? m.captured(index) : m.captured(group);
        }
        if (n == u"filename") {
            // Checked on each evaluation, as the same name may pass in one place and be refused in
            // another.
            TUploaderExpression::CheckFileName(context.FileName, place);
            return context.FileName;
        }
        if (n == u"input")
            return context.Input;
        if (n == u"random")
            return a[int(QRandomGenerator::global()->bounded(qint64(a.size())))];
        if (n == u"base64")
            return QString::fromLatin1(a[0].toUtf8().toBase64());
        if (n == u"prompt" || n == u"select")
            return Ask(n, a);
        return QString();
    }

    QString Ask(const QString& n, const QStringList& a)
    {
        // The key joins the name and arguments with newlines, so the same question with the same
        // title and default is asked once per upload.
        const QString key = n + u'\n' + a.join(u'\n');
        if (const auto known = context.Answers.constFind(key); known != context.Answers.cend())
            return *known;
        // Without a callback, prompt yields its default (empty when absent) and select yields its
        // first option.
        std::optional<QString> answer;
        if (n == u"prompt")
            answer = context.Prompt ? context.Prompt(a.value(0), a.value(1)) : std::optional(a.value(1));
        else
            answer = context.Select ? context.Select(a) : std::optional(a.value(0));
        // A cancelled answer is not stored, and the exception ends the evaluation.
        if (!answer)
            throw EUploaderCancelled(Tr("The upload was cancelled."));
        context.Answers.insert(key, *answer);
        return *answer;
    }

    TUploaderContext& context;
    TValuePlace place;
};
} // namespace

TUploaderExpression TUploaderExpression::Parse(const QString& text, TUploaderSyntax syntax,
                                               const QStringList& regexList)
{
    TUploaderExpression e;
    e.nodes = TParser(text, syntax, regexList).Run();
    return e;
}

QString TUploaderExpression::Evaluate(TUploaderContext& context, TValuePlace place) const
{
    return TEvaluator(context, place).Run(nodes, true);
}

bool TUploaderExpression::NeedsReply() const
{
    // Recurses into arguments, so {base64:{response}} needs the reply even though base64 itself
    // does not read it.
    std::function<bool(const QList<TNode>&)> any = [&](const QList<TNode>& list) {
        for (const TNode& node : list) {
            if (!node.Name.isEmpty() && ReadsReply(node))
                return true;
            for (const auto& argument : node.Arguments)
                if (any(argument))
                    return true;
        }
        return false;
    };
    return any(nodes);
}

void TUploaderExpression::CheckFileName(const QString& name, TValuePlace place)
{
    // Plain text takes any name.
    if (place == TValuePlace::Text)
        return;
    // Quotes, backslashes, slashes and control characters are refused everywhere but Text;
    // addresses also refuse ?, # and %, and XML bodies refuse < and &.
    QString refused = QStringLiteral("\"\\/");
    if (place == TValuePlace::Address)
        refused += QStringLiteral("?#%");
    else if (place == TValuePlace::XmlBody)
        refused += QStringLiteral("<&");
    for (QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || refused.contains(c)) {
            // Control characters are shown by code, a tab as U+0009, and replaced by '?' in the
            // quoted name.
            const QString shown =
                c.unicode() < 0x20 || c.unicode() == 0x7f
                    ? QStringLiteral("U+%1").arg(uint(c.unicode()), 4, 16, QLatin1Char('0')).toUpper()
                    : QString(c);
            throw EUploaderError(
                Tr("The file name \"%1\" cannot be sent by this uploader: its character %2 "
                   "would end the %3 it is put in.")
                    .arg(QString(name).replace(QRegularExpression(QStringLiteral("[\\x00-\\x1f\\x7f]")),
                                               QStringLiteral("?")),
                         shown, PlaceName(place)));
        }
    }
}

bool TUploaderExpression::HoldsOtherSyntax(const QString& text, TUploaderSyntax syntax)
{
    static const QString names = [] {
        QStringList all;
        for (const TFunction& f : Functions)
            all << QString::fromLatin1(f.Name);
        return all.join(u'|');
    }();
    static const QRegularExpression dollars(QStringLiteral("\\$(%1)[:$]").arg(names),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression braces(QStringLiteral("\\{(%1)[:}]").arg(names),
                                           QRegularExpression::CaseInsensitiveOption);
    // A brace file is searched for "$name:" or "$name$" and a dollar file for "{name:" or
    // "{name}", ignoring case, with the names taken from the table.
    return (syntax == TUploaderSyntax::Braces ? dollars : braces).match(text).hasMatch();
}
