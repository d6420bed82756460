// Global keys on a Wayland desktop, through the desktop portal's GlobalShortcuts: one session
// for the program, its keys bound to it, and the portal's Activated signal for a press. The
// desktop has the last word: it may show the keys to the user, let them change or refuse them.
#include "platform/uGlobalHotkeys.h"
#include "platform/wayland/uDesktopPortal.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QMap>
#include <QPointer>
#include <QTimer>

namespace {
// Gives the program global keys through the desktop portal's GlobalShortcuts. The constructor
// subscribes to the portal's Activated signal, then asks for a session; once the session handle
// arrives, Bind sends every registered shortcut in one BindShortcuts request. RegisterHotkey and
// UnregisterHotkey edit a map keyed by the caller's int id, and BindSoon folds changes made in one
// event-loop turn into a single Bind. A press arrives as the shortcut's text id, which Activated
// maps back to the int id. Where the portal lacks the interface, the factory returns an object
// that refuses every key.
struct TShortcut
{
    QString id;
    QVariantMap properties;
};
} // namespace
Q_DECLARE_METATYPE(TShortcut)

namespace {
// Marshals a shortcut as the D-Bus structure (s a{sv}), the element type of the list that
// BindShortcuts takes.
QDBusArgument& operator<<(QDBusArgument& argument, const TShortcut& shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

// The reverse of the marshalling above, which qDBusRegisterMetaType needs as well.
const QDBusArgument& operator>>(const QDBusArgument& argument, TShortcut& shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

const QString Interface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

// The trigger as the portal's shortcut texts write it: modifiers, then the key's name.
QString Trigger(Qt::KeyboardModifiers modifiers, Qt::Key key)
{
    QStringList parts;
    if (modifiers & Qt::ShiftModifier)
        parts << QStringLiteral("SHIFT");
    if (modifiers & Qt::ControlModifier)
        parts << QStringLiteral("CTRL");
    if (modifiers & Qt::AltModifier)
        parts << QStringLiteral("ALT");
    if (modifiers & Qt::MetaModifier)
        parts << QStringLiteral("LOGO");
    // Qt's letter keys are consecutive, so Key_C minus Key_A is 2, which gives 'c'. Any key other
    // than a letter or Print yields an empty text, and RegisterHotkey refuses that key.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        parts << QString(QChar(u'a' + (key - Qt::Key_A)));
    else if (key == Qt::Key_Print)
        parts << QStringLiteral("Print");
    else
        return {};
    return parts.join(QLatin1Char('+'));
}

QString ShortcutId(int id)
{
    return QStringLiteral("velbrook-%1").arg(id);
}

class TPortalHotkeys final : public IGlobalHotkeys
{
    Q_OBJECT
public:
    TPortalHotkeys()
    {
        // The types must be registered before any call marshals a QList<TShortcut>.
        qDBusRegisterMetaType<TShortcut>();
        qDBusRegisterMetaType<QList<TShortcut>>();
        QDBusConnection::sessionBus().connect(
            DesktopPortal::Service(), DesktopPortal::Path(), Interface, QStringLiteral("Activated"), this,
            SLOT(Activated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
        // The object's address makes the token unique among the live instances in this process.
        const QString token = QStringLiteral("velbrook%1").arg(quintptr(this));
        auto* request = new DesktopPortal::TRequest(Interface, QStringLiteral("CreateSession"), {},
                                                    {{QStringLiteral("session_handle_token"), token}}, this);
        connect(request, &DesktopPortal::TRequest::Finished, this,
                [this, request](const DesktopPortal::TReply& r) {
                    request->deleteLater();
                    // On a failed or cancelled session, session stays empty, so Bind never sends
                    // anything.
                    if (!r.Ok())
                        return;
                    const QVariant handle = r.results.value(QStringLiteral("session_handle"));
                    // The handle may arrive either as an object path or as plain text.
                    session = handle.canConvert<QDBusObjectPath>() ? handle.value<QDBusObjectPath>().path()
                                                                   : handle.toString();
                    Bind();
                });
    }

    ~TPortalHotkeys() override
    {
        if (session.isEmpty())
            return;
        // NoBlock sends Close without waiting for its reply, so the destructor does not stall.
        QDBusConnection::sessionBus().call(
            QDBusMessage::createMethodCall(DesktopPortal::Service(), session,
                                           QStringLiteral("org.freedesktop.portal.Session"),
                                           QStringLiteral("Close")),
            QDBus::NoBlock);
    }

    bool RegisterHotkey(int id, Qt::KeyboardModifiers modifiers, Qt::Key key,
                        const QString& description) override
    {
        const QString trigger = Trigger(modifiers, key);
        if (trigger.isEmpty())
            return false;
        // Registering an existing id replaces its entry. Without a description, the trigger text
        // is used instead.
        shortcuts.insert(id, {ShortcutId(id),
                              {{QStringLiteral("description"), description.isEmpty() ? trigger : description},
                               {QStringLiteral("preferred_trigger"), trigger}}});
        BindSoon();
        return true;
    }

    void UnregisterHotkey(int id) override
    {
        if (shortcuts.remove(id))
            BindSoon();
    }

private slots:
    void Activated(const QDBusObjectPath& from, const QString& id, qulonglong, const QVariantMap&)
    {
        // The signal is subscribed for every sender path, so presses belonging to other sessions
        // are dropped here.
        if (from.path() != session)
            return;
        for (auto it = shortcuts.cbegin(); it != shortcuts.cend(); ++it)
            if (it->id == id)
                emit HotkeyPressed(it.key());
    }

private:
    // The keys registered together go to the portal in one request.
    void BindSoon()
    {
        // Several registrations in one turn share the single Bind that is already queued.
        if (!bindPending) {
            bindPending = true;
            QTimer::singleShot(0, this, &TPortalHotkeys::Bind);
        }
    }

    void Bind()
    {
        bindPending = false;
        if (session.isEmpty())
            return; // bound once the session exists
        QList<TShortcut> list;
        for (const TShortcut& s : std::as_const(shortcuts))
            list << s;
        auto* request = new DesktopPortal::TRequest(
            Interface, QStringLiteral("BindShortcuts"),
            {QVariant::fromValue(QDBusObjectPath(session)), QVariant::fromValue(list), QString()}, {}, this);
        // The answer is not inspected; the request only deletes itself.
        connect(request, &DesktopPortal::TRequest::Finished, request, &QObject::deleteLater);
    }

    QString session;
    QMap<int, TShortcut> shortcuts;
    bool bindPending = false;
};

// A Wayland desktop without the portal: no program gets global keys there.
class TKeysLeftToDesktop final : public IGlobalHotkeys
{
public:
    bool RegisterHotkey(int, Qt::KeyboardModifiers, Qt::Key, const QString&) override { return false; }
    void UnregisterHotkey(int) override {}
    bool KeysLeftToDesktop() const override { return true; }
};

} // namespace

std::unique_ptr<IGlobalHotkeys> CreatePortalGlobalHotkeys()
{
    // Version 0 means that the portal or its GlobalShortcuts interface is missing.
    if (DesktopPortal::Version(Interface) == 0)
        return std::make_unique<TKeysLeftToDesktop>();
    return std::make_unique<TPortalHotkeys>();
}

#include "uPortalHotkeys.moc"
