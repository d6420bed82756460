/*
 * Turns the launch arguments into a TCommandLine in one pass, then checks the combinations. An
 * option table maps the handed-over actions to their option text for parsing, for the names sent
 * to the running instance and back. Only the first error is kept, except that help clears it.
 * Arguments that are not options, and every argument after "--", become window arguments; all but
 * the start-up switch are also counted as files for the checks.
 */
#include "core/uCommandLine.h"

#include <QCoreApplication>

namespace {
QString Tr(const char* text)
{
    return QCoreApplication::translate("TCommandLine", text);
}

struct TActionOption
{
    const char* option;
    TCommandAction action;
};
// Share and TestConnection are left out, so ActionFromName never returns them; OptionName names
// them itself.
constexpr TActionOption ActionOptions[] = {
    {"--capture-region", TCommandAction::CaptureRegion},
    {"--capture-window", TCommandAction::CaptureWindow},
    {"--toggle", TCommandAction::Toggle},
    {"--paste", TCommandAction::Paste},
};

// Matches "-minimized" or "/MINIMIZED"; "--minimized" starts with "--" and so is never tested
// here.
bool IsMinimizedSwitch(const QString& a)
{
    return a.size() > 1 && (a[0] == u'/' || a[0] == u'-') &&
           a.mid(1).compare(QLatin1String("minimized"), Qt::CaseInsensitive) == 0;
}

QString OptionName(TCommandAction action)
{
    if (action == TCommandAction::Share)
        return QStringLiteral("--share");
    if (action == TCommandAction::TestConnection)
        return QStringLiteral("--test-connection");
    for (const TActionOption& o : ActionOptions)
        if (o.action == action)
            return QLatin1String(o.option);
    return {};
}
} // namespace

TCommandLine TCommandLine::Parse(const QStringList& arguments)
{
    TCommandLine c;
    QStringList files;
    bool options = true;
    bool descriptionGiven = false;
    // The action is always overwritten by the latest, but the message names the first conflict:
    // "--toggle --paste" reports that --toggle and --paste cannot be given together.
    auto setAction = [&c](TCommandAction action) {
        if (c.action == action && c.error.isEmpty())
            c.error = Tr("%1 is given twice.").arg(OptionName(action));
        else if (c.action != TCommandAction::None && c.error.isEmpty())
            c.error = Tr("%1 and %2 cannot be given together.").arg(OptionName(c.action), OptionName(action));
        c.action = action;
    };
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        // Options begin with "--"; any other argument is the window's, as it always was (a
        // file may begin with a dash).
        if (!options || !(a.startsWith(QLatin1String("--")) || a == QLatin1String("-h"))) {
            if (IsMinimizedSwitch(a))
                c.windowArguments << a;
            else {
                files << a;
                c.windowArguments << a;
            }
            continue;
        }
        if (a == QLatin1String("--")) {
            options = false;
            continue;
        }
        // Help wins over any earlier error and ignores the arguments after it.
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            c.action = TCommandAction::Help;
            c.error.clear();
            return c;
        }
        // An option with a value: "--share FILE" or "--share=FILE".
        const qsizetype equals = a.indexOf(u'=');
        // "--share=a.png" gives name "--share" and value "a.png"; "--share=" gives an empty value,
        // which the check below refuses.
        const QString name = equals > 0 ? a.left(equals) : a;
        if (name == QLatin1String("--share") || name == QLatin1String("--description")) {
            QString value;
            // Without "=", the next argument is taken as the value whatever it looks like, so
            // "--share --short" shares a file named "--short".
            if (equals > 0)
                value = a.mid(equals + 1);
            else if (i + 1 < arguments.size())
                value = arguments[++i];
            else {
                // The action is still set to Share so a conflict with another action is reported
                // first.
                if (name == QLatin1String("--share"))
                    setAction(TCommandAction::Share);
                if (c.error.isEmpty())
                    c.error = Tr("%1 needs a value.").arg(name);
                continue;
            }
            if (name == QLatin1String("--share")) {
                setAction(TCommandAction::Share);
                c.shareFile = value;
            } else {
                c.description = value;
                descriptionGiven = true;
            }
            continue;
        }
        if (a == QLatin1String("--short")) {
            c.shortAddress = true;
            continue;
        }
        if (a == QLatin1String("--test-connection")) {
            setAction(TCommandAction::TestConnection);
            continue;
        }
        bool known = false;
        for (const TActionOption& o : ActionOptions) {
            // Only exact matches count: "--toggle=1" is an unknown option.
            if (a == QLatin1String(o.option)) {
                setAction(o.action);
                known = true;
            }
        }
        if (!known && c.error.isEmpty())
            c.error = Tr("Unknown option: %1").arg(a);
    }
    // With an error, the combination checks are skipped so the first message stands.
    if (!c.error.isEmpty())
        return c;
    // The checks below are exclusive: a Share with a file also given positionally, e.g. "--share
    // a.png b.png", names b.png as one too many.
    if (c.action == TCommandAction::Share) {
        if (c.shareFile.isEmpty())
            c.error = Tr("--share needs the name of an image file.");
        else if (!files.isEmpty())
            c.error = Tr("--share takes one file; %1 is one too many.").arg(files.first());
    } else if ((descriptionGiven || c.shortAddress)) {
        c.error = Tr("%1 goes only with --share.")
                      .arg(descriptionGiven ? QStringLiteral("--description") : QStringLiteral("--short"));
    } else if (c.action != TCommandAction::None && !files.isEmpty()) {
        c.error = Tr("%1 takes no file; %2 is not understood.").arg(OptionName(c.action), files.first());
    }
    return c;
}

QString TCommandLine::ActionName(TCommandAction action)
{
    const QString option = OptionName(action);
    // "--capture-region" becomes "capture-region"; ActionFromName reverses this for the table's
    // actions.
    return action == TCommandAction::Share || action == TCommandAction::TestConnection ? QString()
                                                                                       : option.mid(2);
}

TCommandAction TCommandLine::ActionFromName(const QString& name)
{
    for (const TActionOption& o : ActionOptions)
        if (!name.isEmpty() && QLatin1String(o.option).mid(2) == name)
            return o.action;
    return TCommandAction::None;
}

QString TCommandLine::HelpText()
{
    // The exit codes listed match the values 0 to 7 of TExitCode.
    return Tr(
        "Usage: velbrook [IMAGE] [-minimized]\n"
        "       velbrook --capture-region | --capture-window | --toggle | --paste\n"
        "       velbrook --share FILE [--description TEXT] [--short]\n"
        "       velbrook --test-connection\n"
        "\n"
        "Without an option Velbrook starts, or brings the running Velbrook forward and hands it IMAGE.\n"
        "\n"
        "  --capture-region   capture a region of the screen (as Ctrl+Super+Print)\n"
        "  --capture-window   capture the window in the foreground (as Ctrl+Alt+Super+Print)\n"
        "  --toggle           show or hide the main window (as Ctrl+Super+I)\n"
        "  --paste            paste the clipboard's image (the Paste command)\n"
        "These go to the running Velbrook; when none runs, Velbrook starts first.\n"
        "\n"
        "  --share FILE       share the image FILE with the FTP settings of Velbrook, without any\n"
        "                     window, and print its public address\n"
        "  --description TEXT the description shared with the image\n"
        "  --short            print the short address instead\n"
        "  --test-connection  log in with the FTP settings of Velbrook, upload a small file, fetch\n"
        "                     it through the HTTP path and remove it, printing each step\n"
        "  -minimized         start hidden in the notification area\n"
        "  -h, --help         show this help\n"
        "\n"
        "Exit codes: 0 done; 1 the running Velbrook did not take the command; 2 bad arguments;\n"
        "3 unreadable image; 4 FTP server unreachable or login refused; 5 transfer failed;\n"
        "6 FTP settings missing or unreadable; 7 shared, but no short address (the long one\n"
        "is printed).\n");
}
