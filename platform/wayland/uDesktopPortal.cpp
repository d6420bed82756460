#include "platform/wayland/uDesktopPortal.h"

#include "platform/uDesktopSnapshot.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImageReader>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrl>

namespace DesktopPortal {

namespace {
const QString RequestInterface = QStringLiteral("org.freedesktop.portal.Request");
// Sooner than anyone can see the desktop's picker and dismiss it.
constexpr qint64 QuickestDismissMs = 500;

QString Translate(const char* text)
{
    return QCoreApplication::translate("DesktopPortal", text);
}
} // namespace

QString Service()
{
    return QStringLiteral("org.freedesktop.portal.Desktop");
}

QString Path()
{
    return QStringLiteral("/org/freedesktop/portal/desktop");
}

uint Version(const QString& interface)
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        Service(), Path(), QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << interface << QStringLiteral("version");
    const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return 0;
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toUInt();
}

TRequest::TRequest(const QString& interface, const QString& method, const QVariantList& arguments,
                   QVariantMap options, QObject* parent)
    : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        QTimer::singleShot(0, this, [this] { Finish({2, {}, Translate("There is no session bus.")}); });
        return;
    }
    // The portal names the Request object after the caller and the token: listen there first.
    const QString token = QStringLiteral("velbrook%1").arg(QRandomGenerator::global()->generate());
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    Listen(QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token));
    options.insert(QStringLiteral("handle_token"), token);
    // A portal that ends (or restarts) never answers what it was asked.
    auto* gone = new QDBusServiceWatcher(Service(), bus, QDBusServiceWatcher::WatchForUnregistration, this);
    connect(gone, &QDBusServiceWatcher::serviceUnregistered, this,
            [this] { Finish({2, {}, Translate("The desktop portal stopped.")}); });

    QDBusMessage call = QDBusMessage::createMethodCall(Service(), Path(), interface, method);
    call.setArguments(QVariantList(arguments) << options);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 30000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *w;
        if (reply.isError())
            Finish({2, {}, reply.error().message()});
        else if (reply.value().path() != requestPath)
            // An older portal chose another name for the Request object.
            Listen(reply.value().path());
    });
}

void TRequest::Listen(const QString& path)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!requestPath.isEmpty())
        bus.disconnect(Service(), requestPath, RequestInterface, QStringLiteral("Response"), this,
                       SLOT(Response(uint, QVariantMap)));
    requestPath = path;
    bus.connect(Service(), requestPath, RequestInterface, QStringLiteral("Response"), this,
                SLOT(Response(uint, QVariantMap)));
}

void TRequest::Response(uint response, const QVariantMap& results)
{
    Finish({response, results, {}});
}

void TRequest::Finish(const TReply& reply)
{
    if (finished)
        return;
    finished = true;
    QDBusConnection::sessionBus().disconnect(Service(), requestPath, RequestInterface,
                                             QStringLiteral("Response"), this,
                                             SLOT(Response(uint, QVariantMap)));
    emit Finished(reply);
}

TReply TRequest::Run(const QString& interface, const QString& method, const QVariantList& arguments,
                     const QVariantMap& options, int timeoutMs)
{
    TRequest request(interface, method, arguments, options);
    TReply answer{2, {}, Translate("The desktop did not answer in time.")};
    QEventLoop loop;
    connect(&request, &TRequest::Finished, &loop, [&](const TReply& reply) {
        answer = reply;
        loop.quit();
    });
    if (timeoutMs >= 0)
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return answer;
}

QImage Screenshot(bool interactive, int timeoutMs)
{
    const QString interface = QStringLiteral("org.freedesktop.portal.Screenshot");
    if (Version(interface) == 0)
        throw TSnapshotUnavailable(Translate("This desktop lets no program read the screen: it offers no "
                                             "screenshot portal (xdg-desktop-portal with a backend for "
                                             "this desktop)."));
    QElapsedTimer asked;
    asked.start();
    // The desktop's picker stays up as long as the user needs it: giving up on it would drop the
    // picture the user takes after that.
    const TReply reply = TRequest::Run(
        interface, QStringLiteral("Screenshot"), {QString()},
        {{QStringLiteral("interactive"), interactive}, {QStringLiteral("modal"), true}},
        interactive ? -1 : timeoutMs);
    if (!reply.error.isEmpty())
        throw TSnapshotUnavailable(
            Translate("The desktop gave no picture of the screen: %1").arg(reply.error));
    if (reply.response == 1)
        throw TSnapshotCancelled();
    if (reply.response != 0 && interactive) {
        // The wlroots backend answers a pick cancelled in its picker (Esc, or a click where only
        // a drag selects) as a failure: only a picker that ends before anyone could dismiss it
        // has surely failed, mostly because it is missing.
        if (asked.elapsed() >= QuickestDismissMs)
            throw TSnapshotCancelled();
        throw TSnapshotUnavailable(
            Translate("The desktop's picker closed at once without a picture. On sway and other wlroots "
                      "desktops it needs the programs slurp and grim."));
    }
    if (reply.response != 0)
        throw TSnapshotUnavailable(Translate("The desktop refused to give a picture of the screen."));
    const QString file = QUrl(reply.results.value(QStringLiteral("uri")).toString()).toLocalFile();
    QImageReader reader(file);
    // A whole desktop of several large monitors is more than the reader's default limit.
    reader.setAllocationLimit(2048);
    QImage picture = reader.read();
    if (picture.isNull())
        throw TSnapshotUnavailable(
            Translate("The desktop's picture of the screen cannot be read: %1").arg(reader.errorString()));
    return picture;
}

} // namespace DesktopPortal
