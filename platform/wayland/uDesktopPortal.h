#pragma once

#include <QDBusObjectPath>
#include <QImage>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

// The desktop portal (org.freedesktop.portal.Desktop on the session bus): how a program on a
// Wayland desktop asks for what the compositor keeps to itself (the screen's pixels, global keys).
namespace DesktopPortal {

QString Service();
QString Path();

// The `version` property of one of the portal's interfaces; 0 when the portal or that
// interface is missing.
uint Version(const QString& interface);

// The answer of a portal request: `response` 0 is success, 1 the user cancelled, 2 another
// failure; `error` is set instead when the call itself failed (no portal, a time-out).
struct TReply
{
    uint response = 2;
    QVariantMap results;
    QString error;
    bool Ok() const { return error.isEmpty() && response == 0; }
};

// One call of a portal method that answers through a Request object: the method's own arguments,
// then the options, to which a fresh handle_token is added. The answer comes as Finished, once,
// also when the call fails. The object listens for the answer before the call goes out, so
// a quick answer is not missed.
class TRequest : public QObject
{
    Q_OBJECT
public:
    TRequest(const QString& interface, const QString& method, const QVariantList& arguments,
             QVariantMap options, QObject* parent = nullptr);

    // Sends the call and waits for the answer, while the event loop runs, at most `timeoutMs`
    // (no limit when negative). A portal that leaves the bus ends the wait with an error.
    static TReply Run(const QString& interface, const QString& method, const QVariantList& arguments,
                      const QVariantMap& options, int timeoutMs);

signals:
    void Finished(const DesktopPortal::TReply& reply);

private slots:
    void Response(uint response, const QVariantMap& results);

private:
    void Listen(const QString& path);
    void Finish(const TReply& reply);
    QString requestPath;
    bool finished = false;
};

// The screen as the portal's Screenshot gives it (a picture file it names). `interactive`: the
// desktop's own dialog lets the user choose what to take. Throws TSnapshotUnavailable with a
// message for the user when there is no picture, TSnapshotCancelled when the user cancelled;
// an interactive pick that ends without a picture after the dialog could be used counts as
// cancelled, since some desktops answer a cancel as a failure. `timeoutMs` limits the wait for a
// picture taken without the user; the desktop's dialog is waited for as long as it is open.
QImage Screenshot(bool interactive, int timeoutMs = 60000);

} // namespace DesktopPortal
