#pragma once

#include <QList>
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
        First,      // this launch is the running instance
        Second,     // another instance runs and took the hand-off (see ArgumentRefused())
        Unanswered, // another instance holds the lock but did not answer in time: nothing was
                    // handed over
        Failed      // the private folder or the lock cannot be used (see Error())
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
    // running instance is still starting (or ending, or crowded), retries for up to `timeoutMs`;
    // after that the launch is Unanswered.
    // With an `action`, that command is handed over in place of the arguments.
    TRole Start(const QStringList& arguments, int timeoutMs = 5000, const QString& action = QString());
    // After a second launch with an action: the running instance took it.
    bool ActionTaken() const { return actionTaken; }
    // After a second launch with an argument: the running instance replied 0, it could not take
    // it (and has told the user why in its window).
    bool ArgumentRefused() const { return argumentRefused; }
    // Stops listening and frees the lock: a launch from now on becomes a new first instance.
    void Release();
    QString Error() const { return error; }
    QString SocketPath() const;

    // The running instance's handler of handed-over text; its result is the reply (1, or 0 when
    // the text could not be taken). It must not wait for the user: the launch waits for it.
    std::function<int(const QString&)> CopyDataHandler;
    // Whether the running instance knows a command name handed over; the command itself runs
    // later, from the event loop (ActionRequested), so the launch need not wait for it.
    std::function<bool(const QString&)> ActionKnown;

    // What a hand-off came to.
    enum class THandOff {
        Unserved,  // nobody listens there, or the connection ended before the reply: nothing was
                   // taken, and the launch may try again
        Answered,  // the messages were taken (with an argument: its reply came)
        Unanswered // the text was sent, but no reply came in time
    };
    // Sends the hand-off messages to the instance listening at `socketPath`: 1026, then, when
    // there is an argument, 74 with the first one, waiting up to `replyTimeoutMs` for the reply
    // (put in `reply`). The running instance replies before it shows anything, so a reply that
    // does not come means an instance that does not serve launches.
    static THandOff HandOff(const QString& socketPath, const QStringList& arguments,
                            int connectTimeoutMs = 1000, quint32* reply = nullptr,
                            int replyTimeoutMs = 10000);
    // Sends the command `action` (message 1028) to the instance listening at `socketPath`. False
    // when nobody answers there; `taken`: the instance replied (within 10 seconds) that it runs
    // the command.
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
    bool DropOldestIdle();
    void PauseAccepting(int ms);
    void ResumeAccepting();
    void RequestShow();

    // The error text comes first: the constructor fills it while it chooses the folder.
    QString error;
    QString dir;
    std::unique_ptr<QLockFile> lock;
    int listener = -1;
    QSocketNotifier* acceptor = nullptr;
    QList<TInstancePeer*> peers; // in the order they came
    int connections = 0;
    bool paused = false; // accepting waits after the process ran out of descriptors
    bool showPending = false;
    bool actionTaken = false;
    bool argumentRefused = false;
};
