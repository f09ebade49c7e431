/*
 * Runs one chat session from the command line and reports what happens in it as JSON lines on
 * stdout. The constructor queues the command line's sends and connects the session's signals;
 * after start() the work is done in handlers called from the event loop. Sends wait in m_queued
 * until the session has registered once and the contacts came, and the later of the two events
 * empties the queue. The timer, the end of stdin and the "logout" command all go through stop(). A
 * failed login or a completed logout emits finished(), after which exitCode() tells the outcome.
 */
#include "HeadlessRun.h"

#include "models/ChatMessage.h"
#include "webclient/WebClient.h"
#include "qslog/QsLog.h"
#include "util/platform/NamedLock.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QJsonDocument>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

namespace {

// CPU time of the process so far (user and system), in milliseconds.
qint64 cpuMilliseconds()
{
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0)
        return -1;
    // The microseconds are added before the division so that their fractions count together: 600
    // user and 700 system give 1 ms, where dividing each alone would give 0.
    return (qint64(usage.ru_utime.tv_sec) + usage.ru_stime.tv_sec) * 1000 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

// One JSON object per line on stdout, with the time and the CPU time so far.
void writeEvent(const QString& event, QJsonObject fields)
{
    // These three are inserted last and replace any field of the same name passed by the caller.
    fields.insert(QStringLiteral("event"), event);
    fields.insert(QStringLiteral("t"), QDateTime::currentMSecsSinceEpoch());
    fields.insert(QStringLiteral("cpu_ms"), cpuMilliseconds());
    // Compact form has no line breaks, and those inside strings are escaped, so an event stays on
    // one line.
    const QByteArray line = QJsonDocument(fields).toJson(QJsonDocument::Compact);
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    // Into a pipe or a file stdout is buffered in blocks; without the flush a reader would get
    // events late.
    std::fflush(stdout);
}

} // namespace

// m_session is built from m_options and not from `options`, which has been moved from by then.
// This relies on m_options being declared before m_session in the class.
HeadlessRun::HeadlessRun(Options options, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_session(m_options.session)
{
    // The empty path marks a plain text message.
    for (const auto& send : m_options.sends)
        m_queued.append({send.first, send.second, QString()});
    m_runFor.setSingleShot(true);
    connect(&m_runFor, &QTimer::timeout, this, &HeadlessRun::stop);

    connect(&m_session, &HeadlessSession::loggedIn, this, [this](const QString& kivoId) {
        emitEvent(QStringLiteral("logged-in"), {{QStringLiteral("kivo_id"), kivoId}});
        // Counted from the login, not from the start of the program: 1.5 gives a timer of 1500 ms.
        // A negative value leaves the timer unstarted.
        if (m_options.runForSeconds >= 0)
            m_runFor.start(int(m_options.runForSeconds * 1000));
    });
    connect(&m_session, &HeadlessSession::loginFailed, this, [this](const QString& error, int code) {
        emitEvent(QStringLiteral("login-failed"), {{QStringLiteral("code"), code}, {QStringLiteral("error"), error}});
        // Set before finished() is emitted, so that whoever handles the signal already reads the
        // right code.
        m_exitCode = 2;
        emit finished();
    });
    // Told after start() returned, as every other login outcome.
    connect(
        &m_session, &HeadlessSession::loginLockedOut, this,
        [this](const QString& text, const QDateTime& until) {
            // A lock-out uses the same event name as other failed logins, with code 0 and the end
            // of the lock as an extra field.
            emitEvent(QStringLiteral("login-failed"), {{QStringLiteral("code"), 0},
                                                       {QStringLiteral("error"), text},
                                                       {QStringLiteral("locked_until"), until.toString(Qt::ISODate)}});
            m_exitCode = 2;
            emit finished();
        },
        Qt::QueuedConnection);
    connect(&m_session, &HeadlessSession::registrationChanged, this, [this](bool registered, int code) {
        if (registered) {
            emitEvent(QStringLiteral("registered"), {{QStringLiteral("code"), code}});
            // Registration can be lost and come back. The flag is never cleared, so the queue is
            // emptied here at most once and later sends do not wait again.
            if (!m_registeredOnce) {
                m_registeredOnce = true;
                if (readyToSend())
                    sendQueued();
            }
        } else {
            // The same signal reports both the expected end of a registration during logout and a
            // failure; the session's state tells them apart.
            emitEvent(m_session.state() == HeadlessSession::State::LoggingOut ? QStringLiteral("unregistered")
                                                                             : QStringLiteral("registration-failed"),
                      {{QStringLiteral("code"), code}});
        }
    });
    connect(&m_session, &HeadlessSession::perSessionObjectsCreated, this, [this] {
        // Connected here and not in the constructor, because the web client is one of the objects
        // this signal announces.
        connect(m_session.webClient(), &WebClient::gotAllContacts, this, [this] {
            // Only the first contact list counts; later ones must not start the queue again.
            if (m_contactsCame)
                return;
            m_contactsCame = true;
            // Either the registration or the contact list may come first. The first to arrive
            // finds readyToSend() false, the second finds it true and sends.
            if (readyToSend())
                sendQueued();
        });
    });
    connect(&m_session, &HeadlessSession::messageSent, this, [this](int localId, const QString& uuid) {
        // "requested_t" is the time noted by the latest send(); the event's own "t" minus it is
        // the time the sending took.
        emitEvent(QStringLiteral("message-sent"), {{QStringLiteral("local_id"), localId},
                                                   {QStringLiteral("uuid"), uuid},
                                                   {QStringLiteral("requested_t"), m_sendRequestedAt}});
    });
    connect(&m_session, &HeadlessSession::deliveryStatusChanged, this,
            [this](const QString& uuid, int status, const QString& text) {
                emitEvent(QStringLiteral("delivery-status"), {{QStringLiteral("uuid"), uuid},
                                                              {QStringLiteral("status"), text},
                                                              {QStringLiteral("code"), status}});
            });
    connect(&m_session, &HeadlessSession::messageReceived, this,
            [this](const core::connect::ChatMessage& message, const QString& conversationUuid) {
                emitEvent(QStringLiteral("message-received"),
                          {{QStringLiteral("uuid"), message.metadata.uuid},
                           {QStringLiteral("from"), message.fromUserId},
                           {QStringLiteral("conversation"), conversationUuid},
                           {QStringLiteral("text"), message.text},
                           {QStringLiteral("time"), qint64(message.timestamp)}});
                // Comes after the event is written, so "message-received" precedes whatever events
                // the reading causes.
                if (m_options.markRead)
                    m_session.markRead(message.metadata.uuid);
            });
    connect(&m_session, &HeadlessSession::messageDumpFinished, this, [this](bool error) {
        emitEvent(QStringLiteral("dump-finished"), {{QStringLiteral("error"), error}});
    });
    // The session logs itself out after it; "logged-out" follows.
    connect(&m_session, &HeadlessSession::serverOrderedLogout, this, [this](const QString& message) {
        emitEvent(QStringLiteral("logout-ordered"), {{QStringLiteral("message"), message}});
    });
    connect(&m_session, &HeadlessSession::loggedOut, this, [this] {
        // The exit code is not touched: it stays 0 unless a login failed before.
        emitEvent(QStringLiteral("logged-out"));
        emit finished();
    });
}

// The options listed first are those takeOwnOptions parses; a change in one needs the same change
// in the other.
QString HeadlessRun::helpText()
{
    return QStringLiteral(
        "Usage: kivo-headless [option...]\n"
        "One session from the command line; one JSON object per line per event.\n"
        "\n"
        "Options of its own:\n"
        "  --send <kivo id> <text>            send a message once registered (repeatable)\n"
        "  --run-for <seconds>                log out after this long\n"
        "  --stdin                            run until the standard input ends\n"
        "  --mark-read                        read every received message at once\n"
        "  --ca-file <file>                   trust the certificates in this file\n"
        "  --sip-hosts-file <file>            resolve SIP host names from this file\n"
        "  --sip-registration-expiry <s>      register for this many seconds\n"
        "  --sip-retry-ms <ms>                retry the registration after this long\n"
        "  --sip-timer-t1 <ms>                the SIP transactions' timer T1\n"
        "  --help, -h                         show these options and end\n"
        "\n"
        "The session also takes the desktop program's options that apply to it: --data-dir, --web-server,\n"
        "--sip-server, --disable-sip-tls, --disable-sip, --ignore-ssl-errors, --disable-network,\n"
        "--prefill-username, --prefill-password, and the rest (kivoDesktop --help).\n");
}

// Goes through the list once and collects in `rest`, in their order, the arguments it does not
// know. `arguments` is replaced only on success; after a failure `options` may already hold the
// values read before the bad one.
bool HeadlessRun::takeOwnOptions(QStringList* arguments, Options* options, QString* error)
{
    QStringList rest;
    if (!arguments->isEmpty())
        rest.append(arguments->first());
    for (int i = 1; i < arguments->size(); ++i) {
        // A reference into the list, valid because the list is not changed until the loop is over.
        const QString& name = arguments->at(i);
        auto value = [&](int offset) -> QString {
            return i + offset < arguments->size() ? arguments->at(i + offset) : QString();
        };
        auto need = [&](int count) {
            // The last value needed must still be inside the list: for "--send" at index 1, index
            // 3 must exist, so the list needs at least 4 elements.
            if (i + count < arguments->size())
                return true;
            *error = name + QStringLiteral(" needs ") + QString::number(count) + QStringLiteral(" value(s)");
            return false;
        };
        if (name == QLatin1String("--send")) {
            if (!need(2))
                return false;
            options->sends.append({value(1), value(2)});
            // Passes the values, and the loop's ++i passes the option itself. A message text such
            // as "--stdin" is therefore not taken for an option.
            i += 2;
        } else if (name == QLatin1String("--run-for")) {
            if (!need(1))
                return false;
            bool ok = false;
            options->runForSeconds = value(1).toDouble(&ok);
            // A negative number is refused because it stands for "no limit" in the options. 0 is
            // allowed and logs out right after the login.
            if (!ok || options->runForSeconds < 0) {
                *error = QStringLiteral("--run-for takes a number of seconds");
                return false;
            }
            ++i;
        } else if (name == QLatin1String("--ca-file")) {
            if (!need(1))
                return false;
            options->session.caFile = value(1);
            ++i;
        } else if (name == QLatin1String("--sip-hosts-file")) {
            if (!need(1))
                return false;
            options->session.sip.dnsHostsFile = value(1);
            ++i;
        } else if (name == QLatin1String("--sip-registration-expiry") || name == QLatin1String("--sip-retry-ms") ||
                   name == QLatin1String("--sip-timer-t1")) {
            // Short registrations, retries and transaction time-outs, for
            // tests that stop and restart the server.
            if (!need(1))
                return false;
            bool ok = false;
            const int number = value(1).toInt(&ok);
            // Text such as "30s" does not convert and is refused like 0 and negative numbers.
            if (!ok || number <= 0) {
                *error = name + QStringLiteral(" takes a positive number");
                return false;
            }
            if (name == QLatin1String("--sip-registration-expiry")) {
                options->session.sip.registrationExpirySeconds = number;
            } else if (name == QLatin1String("--sip-timer-t1")) {
                options->session.sip.sipTimerT1Ms = number;
            } else {
                // One option sets both the first and the later retry intervals, so the retries are
                // evenly spaced.
                options->session.sip.firstRetryIntervalMs = number;
                options->session.sip.retryIntervalMs = number;
            }
            ++i;
        } else if (name == QLatin1String("--stdin")) {
            options->readStdin = true;
        } else if (name == QLatin1String("--mark-read")) {
            options->markRead = true;
        } else if (name == QLatin1String("--help") || name == QLatin1String("-h")) {
            // Only noted here: the arguments after it are still parsed, and a bad one still fails.
            options->help = true;
        } else {
            rest.append(name);
        }
    }
    *arguments = rest;
    return true;
}

void HeadlessRun::start()
{
    // Commands are read once the event loop runs. Sends that come before the session is ready are
    // queued, so stdin need not wait for the login.
    if (m_options.readStdin) {
        m_stdin = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
        connect(m_stdin.get(), &QSocketNotifier::activated, this, &HeadlessRun::onStdin);
    }
    m_session.start();
}

void HeadlessRun::stop()
{
    // Also ends a login still under way. finished() is not emitted here but when the session
    // reports that it has logged out.
    if (m_session.state() == HeadlessSession::State::LoggedIn ||
        m_session.state() == HeadlessSession::State::LoggingIn) {
        m_session.logout();
        return;
    }
    // During a logout nothing is done, since its end will emit finished(). In the other states
    // there is nothing to log out from, so the run ends at once.
    if (m_session.state() != HeadlessSession::State::LoggingOut)
        emit finished();
}

bool HeadlessRun::holdDataFolder(const QString& folder, platform::NamedLock* lock)
{
    const QFileInfo info(folder);
    // The canonical path resolves symbolic links, so two ways to write the same folder ask for the
    // same lock. It is empty for a folder that does not exist yet, hence the absolute path in that
    // case.
    const QString path = info.exists() ? info.canonicalFilePath() : info.absoluteFilePath();
    QString error;
    const platform::NamedLock::Result result =
        lock->tryLock(QStringLiteral("kivo-headless data folder ") + path, &error);
    if (result == platform::NamedLock::Result::Acquired)
        return true;
    const QString reason =
        result == platform::NamedLock::Result::HeldElsewhere
            ? QStringLiteral("the data folder %1 is in use by another kivo-headless").arg(path)
            : QStringLiteral("the lock of the data folder %1 cannot be made: %2").arg(path, error);
    // Calls writeEvent directly, as this function is static and has no run whose emitEvent it
    // could use.
    writeEvent(QStringLiteral("data-dir-in-use"),
               {{QStringLiteral("data_dir"), path}, {QStringLiteral("error"), reason}});
    std::fprintf(stderr, "kivo-headless: %s\n", qPrintable(reason));
    return false;
}

void HeadlessRun::emitEvent(const QString& event, QJsonObject fields)
{
    writeEvent(event, std::move(fields));
}

void HeadlessRun::sendQueued()
{
    // The queue is emptied before the first send, so the loop works on its own list and no entry
    // can be sent twice.
    const QList<QueuedSend> queued = std::exchange(m_queued, {});
    for (const QueuedSend& send : queued)
        this->send(send.to, send.text, send.path);
}

void HeadlessRun::queueOrSend(const QueuedSend& send)
{
    // Command line sends and stdin commands share one queue, so the order in which they were asked
    // for is kept.
    if (readyToSend())
        this->send(send.to, send.text, send.path);
    else
        m_queued.append(send);
}

void HeadlessRun::send(const QString& to, const QString& text, const QString& path)
{
    QString error;
    m_sendRequestedAt = QDateTime::currentMSecsSinceEpoch();
    // Serves plain texts too, with an empty path. A refusal is reported at once with its reason; a
    // success is reported through the session's messageSent signal.
    if (!m_session.sendFile(to, path, text, &error))
        emitEvent(QStringLiteral("send-failed"), {{QStringLiteral("to"), to}, {QStringLiteral("error"), error}});
}

void HeadlessRun::onStdin()
{
    char buffer[4096];
    // One read per notification, so the event loop is not held up waiting for more. The bytes may
    // be part of a line or several lines.
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    // An error ends the commands just as the end of the input does.
    if (got <= 0) {
        // The end of the commands ends the session.
        m_stdin.reset();
        stop();
        return;
    }
    m_stdinBuffer.append(buffer, int(got));
    // Runs every complete line and keeps the remainder: after "send bob hi\nlog" the first command
    // runs and "log" waits for the rest of its line.
    for (int end = m_stdinBuffer.indexOf('\n'); end >= 0; end = m_stdinBuffer.indexOf('\n')) {
        // Decoded by whole lines, so a UTF-8 character split between two reads is joined again
        // first.
        const QString line = QString::fromUtf8(m_stdinBuffer.left(end)).trimmed();
        m_stdinBuffer.remove(0, end + 1);
        if (!line.isEmpty())
            runCommand(line);
    }
}

// "send <user> <text>", "send-file <user> <path> [text]" (once registered and
// the contact list came),
// "read <uuid>", "ack <uuid>", "logout".
void HeadlessRun::runCommand(const QString& line)
{
    const int space = line.indexOf(QLatin1Char(' '));
    const QString command = space < 0 ? line : line.left(space);
    const QString rest = space < 0 ? QString() : line.mid(space + 1).trimmed();
    if (command == QLatin1String("send")) {
        const int split = rest.indexOf(QLatin1Char(' '));
        // Without a blank there is no text after the user, and the command fails. "send bob hello
        // there" gives "bob" and "hello there".
        if (split <= 0) {
            emitEvent(QStringLiteral("command-failed"), {{QStringLiteral("command"), command}});
            return;
        }
        const QString to = rest.left(split);
        const QString text = rest.mid(split + 1);
        queueOrSend({to, text, QString()});
    } else if (command == QLatin1String("send-file")) {
        // "send-file <user> <path> [text]": the path without blanks.
        const QString to = rest.section(QLatin1Char(' '), 0, 0);
        // "send-file bob /tmp/a.png my cat" gives the user "bob", the path "/tmp/a.png" and, from
        // the third section to the end, the caption "my cat".
        const QString path = rest.section(QLatin1Char(' '), 1, 1);
        if (to.isEmpty() || path.isEmpty()) {
            emitEvent(QStringLiteral("command-failed"), {{QStringLiteral("command"), command}});
            return;
        }
        queueOrSend({to, rest.section(QLatin1Char(' '), 2), path});
    } else if (command == QLatin1String("read")) {
        // Unlike sends, "read" and "ack" are not queued: they go to the session at once, and its
        // refusal is reported.
        if (!m_session.markRead(rest))
            emitEvent(QStringLiteral("command-failed"), {{QStringLiteral("command"), command}});
    } else if (command == QLatin1String("ack")) {
        if (!m_session.acknowledge(rest))
            emitEvent(QStringLiteral("command-failed"), {{QStringLiteral("command"), command}});
    } else if (command == QLatin1String("logout")) {
        stop();
    } else {
        // An unknown command is reported and the run goes on.
        emitEvent(QStringLiteral("command-failed"), {{QStringLiteral("command"), command}});
    }
}
