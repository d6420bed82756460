#pragma once

#include <QLockFile>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

class QSocketNotifier;
class TInstancePeer;

// At most one running instance per user. The first launch holds an instance lock and listens
// on a local socket, both in a private per-user folder; a later launch connects there, asks
// the running instance to show itself (message 1026) and hands over its first argument as
// UTF-16LE text with its byte count (message 74), waiting for the reply, then ends. A launch
// with a command (a capture, show or hide, Paste) sends only that command's name (message
// 1028), so the window is not brought forward first; an instance that does not know the
// message closes the connection, and the command is then left undone.
class TSingleInstance : public QObject
{
    Q_OBJECT
public:
    enum : quint32 { WM_COPYDATA = 74, WM_SECOND_INSTANCE = 1026, WM_ACTION = 1028 };
    enum class TRole {
        First,  // this launch is the running instance
        Second, // another instance runs (what there was to hand over has been handed over)
        Failed  // the private folder or the lock cannot be used (see Error())
    };

    // `directory`: where the lock and the socket live; empty for RuntimeDirectory().
    explicit TSingleInstance(const QString& directory = QString(), QObject* parent = nullptr);
    ~TSingleInstance() override;

    // $XDG_RUNTIME_DIR/Velbrook when the runtime folder is private, else the folder
    // Velbrook-run-<uid> in the temporary folder; created 0700. Empty, with `error` set, when
    // the folder is a link, belongs to someone else or is open to other users.
    static QString RuntimeDirectory(QString* error = nullptr);
    // A real folder (not a link) of this user that nobody else may enter.
    static bool IsPrivateDirectory(const QString& path, QString* error = nullptr);

    // Becomes the running instance, or hands `arguments` over to the running one. While the
    // running instance is still starting (or ending), retries for up to `timeoutMs`; after that
    // the launch counts as a second one whose argument is lost.
    // With an `action`, that command is handed over in place of the arguments.
    TRole Start(const QStringList& arguments, int timeoutMs = 5000, const QString& action = QString());
    // After a second launch with an action: the running instance took it.
    bool ActionTaken() const { return actionTaken; }
    // Stops listening and frees the lock: a launch from now on becomes a new first instance.
    void Release();
    QString Error() const { return error; }
    QString SocketPath() const;

    // The running instance's handler of handed-over text; its result is the reply (1 or 0).
    std::function<int(const QString&)> CopyDataHandler;
    // Whether the running instance knows a command name handed over; the command itself runs
    // later, from the event loop (ActionRequested), so the launch need not wait for it.
    std::function<bool(const QString&)> ActionKnown;

    // Sends the hand-off messages to the instance listening at `socketPath`: 1026, then, when
    // there is an argument, 74 with the first one, waiting for the reply. False when nobody
    // answers there.
    static bool HandOff(const QString& socketPath, const QStringList& arguments, int connectTimeoutMs = 1000);
    // Sends the command `action` (message 1028) to the instance listening at `socketPath`. False
    // when nobody answers there; `taken`: the instance replied that it runs the command.
    static bool HandOffAction(const QString& socketPath, const QString& action, bool* taken,
                              int connectTimeoutMs = 1000);

signals:
    // A second launch asks to be seen. Emitted from the event loop; requests that arrive before
    // it has been emitted are one.
    void SecondInstance();
    // A later launch asks for the command `action` (one ActionKnown accepted).
    void ActionRequested(const QString& action);

private:
    bool Listen();
    void Accept();
    void Receive(TInstancePeer* peer);
    void Drop(TInstancePeer* peer);
    void PauseAccepting(int ms);
    void ResumeAccepting();
    void RequestShow();

    // The error text comes first: the constructor fills it while it chooses the folder.
    QString error;
    QString dir;
    std::unique_ptr<QLockFile> lock;
    int listener = -1;
    QSocketNotifier* acceptor = nullptr;
    int connections = 0;
    bool showPending = false;
    bool actionTaken = false;
};
