#pragma once

#include "session/HeadlessSession.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>

#include <memory>

namespace platform {
class NamedLock;
}

// What kivo-headless does with one session: logs in, sends the messages of
// the command line once registered and the contact list came, takes commands
// from stdin when asked, logs out after --run-for seconds (or at the end of
// stdin, or on SIGINT or SIGTERM), and writes one JSON object per line on
// stdout for each event.
class HeadlessRun : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        HeadlessSession::Options session;
        QList<QPair<QString, QString>> sends;
        // Seconds from login to logout; negative: until stdin ends or a signal.
        double runForSeconds = -1;
        bool readStdin = false;
        // Every received message is read at once (its opened status goes back).
        bool markRead = false;
        // "--help": the options are printed and nothing runs.
        bool help = false;
    };

    static QString helpText();

    explicit HeadlessRun(Options options, QObject* parent = nullptr);

    void start();
    // Logs out; the run ends once that is done.
    void stop();
    // 0 after a clean logout, 2 after a failed login.
    int exitCode() const { return m_exitCode; }

    // A run's data folder is its own while it runs: a second kivo-headless
    // on it would share the first one's database, settings and logs.
    static constexpr int DataFolderInUseExitCode = 3;
    // Takes the folder's lock into `lock`, held until the process ends.
    // False when another kivo-headless holds it, or the lock cannot be made:
    // the event "data-dir-in-use" (data_dir, error) is written and the
    // reason goes to stderr.
    static bool holdDataFolder(const QString& folder, platform::NamedLock* lock);

    // Takes the tool's own options out of the argument list (element 0 the
    // program); the rest is the product's. False with the reason on a bad one.
    static bool takeOwnOptions(QStringList* arguments, Options* options, QString* error);

signals:
    void finished();

private:
    struct QueuedSend
    {
        QString to;
        QString text;
        QString path;
    };

    void emitEvent(const QString& event, QJsonObject fields = QJsonObject());
    bool readyToSend() const { return m_registeredOnce && m_contactsCame; }
    void sendQueued();
    void queueOrSend(const QueuedSend& send);
    // A file when `path` is given; the text is its caption then.
    void send(const QString& to, const QString& text, const QString& path = QString());
    void onStdin();
    void runCommand(const QString& line);

    Options m_options;
    HeadlessSession m_session;
    QTimer m_runFor;
    std::unique_ptr<QSocketNotifier> m_stdin;
    QByteArray m_stdinBuffer;
    // Sends asked for before the session was ready to send, in their order.
    QList<QueuedSend> m_queued;
    bool m_registeredOnce = false;
    // The first contact list came (or failed): only then has a recipient
    // the row a message is addressed by.
    bool m_contactsCame = false;
    // When the send now under way was asked for: the user's clock starts there,
    // before the message is stored and its first copy goes out.
    qint64 m_sendRequestedAt = 0;
    int m_exitCode = 0;
};
