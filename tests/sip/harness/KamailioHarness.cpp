/*
 * Runs a Kamailio process for SIP tests and gives them what it logged. A first start picks ports,
 * writes the run folder for them, spawns the server in its own process group and probes it until
 * an answer carries this run's token. Stopping ends the group and then binds the ports from here,
 * so that they are still there for a restart; launching lets them go again just before the spawn.
 * Results come back through the log file, which is read anew at each query, filtered into lines
 * and split into fields. The suite part at the end keeps one such server for several tests and,
 * between them, clears its registrations and moves the point where log reading begins.
 */
#include "KivoTestPaths.h"
#include "KamailioHarness.h"

#include "BoundToTest.h"
#include "CommandLine.h"
#include "RawSipPeer.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>
#include <QStandardPaths>
#include <QUuid>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program. launch() passes it on, so Kamailio runs with the
// test's environment.
extern char** environ;

namespace kivo::test {

namespace {

// Path of the configuration template whose %NAME% marks writeFiles() replaces.
const char* const kTemplate = KIVO_KAMAILIO_CFG_TEMPLATE;

// Port and address go in network byte order. Port 0 leaves the choice to the kernel, as
// loopbackUdpSocket() does.
sockaddr_in loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// The lowest port the kernel hands out for a bind to port 0.
int firstEphemeralPort()
{
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (range.open(QIODevice::ReadOnly)) {
        bool ok = false;
        const QString text = QString::fromLatin1(range.readAll()).simplified();
        const int first = text.section(QLatin1Char(' '), 0, 0).toInt(&ok);
        // freePort() picks between half of this and this, but not below 1024. Above 2048 that
        // range cannot be empty: 2050 gives 1025 to 2049, whereas 1024 would give nothing.
        if (ok && first > 2048)
            return first;
    }
    // The usual lower end on Linux, for when the range cannot be read or starts too low.
    return 32768;
}

// Binds without SO_REUSEADDR, so a socket already on the port makes it fail even if that one set
// the flag. The probe is closed at once: the answer holds for this moment only, and callers must
// expect the port to be gone later.
bool bindsOnLoopback(int type, int port)
{
    const int fd = socket(AF_INET, type, 0);
    const sockaddr_in address = loopback(port);
    const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return bound;
}

// A port free for both UDP and TCP on loopback right now, below the ports the
// kernel picks for a bind to port 0: Kamailio binds UDP with SO_REUSEADDR, and
// so may a SIP client of another test, whose port 0 the kernel may then give
// the very port Kamailio listens on (its REGISTER is answered by that client).
int freePort()
{
    // Read once per process, as the range hardly changes during a test run.
    static const int end = firstEphemeralPort();
    // With the usual 32768 the picks run from 16384 to 32767; bounded() leaves out the upper end.
    const int begin = std::max(1024, end / 2);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int port = QRandomGenerator::global()->bounded(begin, end);
        // Both types must be free, since Kamailio may listen on UDP and TCP under the same number.
        if (bindsOnLoopback(SOCK_STREAM, port) && bindsOnLoopback(SOCK_DGRAM, port))
            return port;
    }
    return 0;
}

// Lower-case hex, the form in which digest authentication puts its hashes.
QByteArray md5Hex(const QString& text)
{
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex();
}

// Truncates, because a first start that moves to other ports writes the same files again. A short
// write counts as a failure too. *error is set only on failure and must not be null.
bool writeText(const QString& path, const QByteArray& text, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size()) {
        *error = QStringLiteral("Cannot write %1").arg(path);
        return false;
    }
    return true;
}

QString kamailioProgram()
{
    // The sbin folders are often not in an ordinary user's PATH, so they are searched second. The
    // result is empty when neither search finds the program.
    QString program = QStandardPaths::findExecutable(QStringLiteral("kamailio"));
    if (program.isEmpty())
        program = QStandardPaths::findExecutable(
            QStringLiteral("kamailio"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin")});
    return program;
}

// Signal 0 delivers nothing and only checks that the group exists; EPERM also means that it does.
// A process that ended but was not reaped still counts as a member, so stop() reaps the main
// process before it relies on a false here.
bool processGroupAlive(pid_t group)
{
    return kill(-group, 0) == 0 || errno == EPERM;
}

// A UDP socket on a free loopback port, and that port.
int loopbackUdpSocket(int* localPort)
{
    // After the bind to port 0, getsockname() tells which port the kernel chose. The caller owns
    // the descriptor and closes it.
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local = loopback(0);
    socklen_t length = sizeof local;
    bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    *localPort = ntohs(local.sin_port);
    return fd;
}

} // namespace

// Only stores the options and makes the token; ports, files and the process wait for start().
KamailioHarness::KamailioHarness(Options options)
    : m_options(std::move(options)),
      // Marks what the registrar sends through itself; unknown to clients.
      m_registrarToken(QUuid::createUuid().toString(QUuid::WithoutBraces))
{}

// The order matters: stop() binds the ports again when a server was running, so they can be
// released only after it. The guard outlives each stop and goes last.
KamailioHarness::~KamailioHarness()
{
    stop();
    releasePorts();
    if (m_portGuard >= 0)
        close(m_portGuard);
}

// Listeners may be more than wanted, behaviour must be equal. A server with only tls set serves a
// test that wants tcp, because launch() turns TCP on for TLS; one without tls never serves a test
// that wants it. A new option that changes what the server does has to be compared here, or tests
// would share a server that behaves differently.
bool KamailioHarness::Options::serves(const Options& wanted) const
{
    // Compares position by position, so the same users in another order count as different.
    const auto sameUsers = [](const QList<User>& a, const QList<User>& b) {
        if (a.size() != b.size())
            return false;
        for (int i = 0; i < a.size(); ++i)
            if (a.at(i).name != b.at(i).name || a.at(i).password != b.at(i).password)
                return false;
        return true;
    };
    return (tcp || tls || !(wanted.tcp || wanted.tls)) && (tls || !wanted.tls) && minExpires == wanted.minExpires &&
           domain == wanted.domain && serviceUser == wanted.serviceUser && sameUsers(users, wanted.users) &&
           nonceExpireSeconds == wanted.nonceExpireSeconds && statusesToService == wanted.statusesToService &&
           serviceAwayAnswers503 == wanted.serviceAwayAnswers503 &&
           keepRegistrationsAcrossRestart == wanted.keepRegistrationsAcrossRestart &&
           ownCopyToSender == wanted.ownCopyToSender && port == wanted.port;
}

// The socket is bound but never listens; holding the number is enough. A guard from an earlier
// launch is kept, so a restart passes straight through. False means that another TCP socket has
// the port.
bool KamailioHarness::guardPort()
{
    if (m_portGuard >= 0)
        return true;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = loopback(m_port);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return false;
    }
    m_portGuard = fd;
    return true;
}

void KamailioHarness::holdPorts()
{
    // Drops what is held first, so that a second call neither leaks descriptors nor collides with
    // its own sockets.
    releasePorts();
    const int ports[] = {m_port, m_tlsPort};
    for (const int port : ports) {
        // The TLS port is 0 when TLS is off.
        if (port <= 0)
            continue;
        for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
            // TLS runs over TCP, so there is no UDP side to hold.
            if (type == SOCK_DGRAM && port == m_tlsPort)
                continue;
            // The guard already has the TCP side, and being bound without SO_REUSEADDR it would
            // make this bind fail.
            if (type == SOCK_STREAM && port == m_port && m_portGuard >= 0)
                continue;
            const int fd = socket(AF_INET, type, 0);
            const int yes = 1;
            // Lets the bind succeed while connections of the server just stopped are still in
            // TIME_WAIT.
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
            sockaddr_in address = loopback(port);
            // Holding is best effort: a port that cannot be bound is left out without an error,
            // and the next launch shows whether it is usable.
            if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
                m_heldSockets.append(fd);
            else
                close(fd);
        }
    }
}

void KamailioHarness::releasePorts()
{
    for (const int fd : m_heldSockets)
        close(fd);
    m_heldSockets.clear();
}

QString KamailioHarness::certificateFile() const
{
    return m_dir.filePath(QStringLiteral("tls/cert.pem"));
}

QString KamailioHarness::hostsFile() const
{
    return m_dir.filePath(QStringLiteral("hosts"));
}

// The ports must be chosen before this, as they go into the configuration. start() calls it again
// only for new ports: a restart keeps the files, and with them the location table Kamailio has
// been writing, which a second run would replace with the installed one.
bool KamailioHarness::writeFiles(QString* error)
{
    const QString dir = m_dir.path();
    if (!QDir(dir).mkpath(QStringLiteral("db")) || !QDir(dir).mkpath(QStringLiteral("run")) ||
        !QDir(dir).mkpath(QStringLiteral("tls"))) {
        *error = QStringLiteral("Cannot make the run folders");
        return false;
    }
    // Copied from the installation, so the table versions match the Kamailio that will read them.
    QFile versions(QStringLiteral("/usr/share/kamailio/dbtext/kamailio/version"));
    if (!versions.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("Kamailio's db_text version table is missing (is kamailio installed?)");
        return false;
    }
    if (!writeText(dir + QStringLiteral("/db/version"), versions.readAll(), error))
        return false;
    // db_text needs the table with its column line in place; the installed file supplies it.
    if (m_options.keepRegistrationsAcrossRestart) {
        QFile location(QStringLiteral("/usr/share/kamailio/dbtext/kamailio/location"));
        if (!location.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("Kamailio's db_text location table is missing");
            return false;
        }
        if (!writeText(dir + QStringLiteral("/db/location"), location.readAll(), error))
            return false;
    }

    // db_text refuses rows with empty columns, so both digests are filled.
    QByteArray subscribers = "id(int,auto) username(string) domain(string) password(string) ha1(string) "
                             "ha1b(string) \n";
    // Works on a copy, so options() goes on showing the caller's users only. The service gets its
    // name plus "-pw" as password, "notifier-pw" by default; forgetRegistrations() builds the same
    // one, so both must change together.
    QList<User> users = m_options.users;
    users.append(User{m_options.serviceUser, m_options.serviceUser + QStringLiteral("-pw")});
    int id = 1;
    for (const User& user : users) {
        const QString& domain = m_options.domain;
        subscribers += QString::number(id++).toLatin1() + ':' + user.name.toUtf8() + ':' + domain.toUtf8() +
                       ':' + user.password.toUtf8() + ':' +
                       md5Hex(user.name + ':' + domain + ':' + user.password) + ':' +
                       md5Hex(user.name + '@' + domain + ':' + domain + ':' + user.password) + '\n';
    }
    if (!writeText(dir + QStringLiteral("/db/subscriber"), subscribers, error))
        return false;
    if (!writeText(hostsFile(), "127.0.0.1 " + m_options.domain.toLatin1() + "\n", error))
        return false;

    if (m_options.tls) {
        const CommandResult made = runCommand(
            QStringLiteral("openssl"),
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
             QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
             QStringLiteral("-nodes"), QStringLiteral("-keyout"),
             m_dir.filePath(QStringLiteral("tls/key.pem")), QStringLiteral("-out"), certificateFile(),
             QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
             QStringLiteral("/CN=") + m_options.domain, QStringLiteral("-addext"),
             QStringLiteral("subjectAltName=DNS:%1,IP:127.0.0.1").arg(m_options.domain)});
        if (!made.succeeded()) {
            *error = QStringLiteral("openssl cannot make the certificate: ") + QString::fromUtf8(made.err);
            return false;
        }
        const QByteArray tlsConfig = "[server:default]\nmethod = TLSv1.2+\nverify_certificate = no\n"
                                     "require_certificate = no\nprivate_key = " +
                                     m_dir.filePath(QStringLiteral("tls/key.pem")).toUtf8() +
                                     "\ncertificate = " + certificateFile().toUtf8() +
                                     "\n\n[client:default]\nmethod = TLSv1.2+\nverify_certificate = no\n"
                                     "require_certificate = no\n";
        if (!writeText(dir + QStringLiteral("/tls.cfg"), tlsConfig, error))
            return false;
    }

    QFile templateFile(QString::fromUtf8(kTemplate));
    if (!templateFile.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("Cannot read %1").arg(templateFile.fileName());
        return false;
    }
    QString config = QString::fromUtf8(templateFile.readAll());
    // The order of the replacements does not matter: "%PORT%" is not found inside "%TLS_PORT%",
    // because there an underscore stands before PORT and not a percent sign.
    config.replace(QLatin1String("%RUNDIR%"), dir)
        .replace(QLatin1String("%PORT%"), QString::number(m_port))
        .replace(QLatin1String("%TLS_PORT%"), QString::number(m_tlsPort))
        .replace(QLatin1String("%MIN_EXPIRES%"), QString::number(m_options.minExpires))
        .replace(QLatin1String("%NONCE_EXPIRE%"), QString::number(m_options.nonceExpireSeconds))
        .replace(QLatin1String("%DOMAIN%"), m_options.domain)
        .replace(QLatin1String("%SERVICE_USER%"), m_options.serviceUser)
        .replace(QLatin1String("%REGISTRAR_TOKEN%"), m_registrarToken);
    return writeText(dir + QStringLiteral("/kamailio.cfg"), config.toUtf8(), error);
}

// True means that the server answers, not just that it was spawned. When the start-up check fails,
// stop() cleans up, so m_pid is 0 again and start() can go on with other ports.
bool KamailioHarness::launch(QString* error)
{
    const QString program = kamailioProgram();
    if (program.isEmpty()) {
        *error = QStringLiteral("kamailio is not installed (scripts/setup installs it)");
        return false;
    }
    const QString dir = m_dir.path();
    // -DD keeps Kamailio in the foreground, so the spawned process id stays that of its main
    // process, which stop() needs. -E sends the log to stderr and so into the log file. -m and -M
    // set shared and private memory in megabytes, kept small here.
    std::vector<QByteArray> arguments = {program.toLocal8Bit(),
                                         "-f",
                                         (dir + QStringLiteral("/kamailio.cfg")).toLocal8Bit(),
                                         "-DD",
                                         "-E",
                                         "-Y",
                                         (dir + QStringLiteral("/run")).toLocal8Bit(),
                                         "-P",
                                         (dir + QStringLiteral("/run/kamailio.pid")).toLocal8Bit(),
                                         "-w",
                                         (dir + QStringLiteral("/run")).toLocal8Bit(),
                                         "-m",
                                         "32",
                                         "-M",
                                         "8"};
    // TLS needs the TCP processes, so it turns them on even when tcp is false.
    const bool tcp = m_options.tcp || m_options.tls;
    if (tcp) {
        // -A defines a name for the configuration's preprocessor; each option below switches its
        // part of the configuration this way.
        arguments.push_back("-A");
        arguments.push_back("WITH_TCP");
    }
    if (m_options.tls) {
        arguments.push_back("-A");
        arguments.push_back("WITH_TLS");
    }
    if (m_options.statusesToService) {
        arguments.push_back("-A");
        arguments.push_back("WITH_STATUS_SERVICE");
    }
    if (m_options.serviceAwayAnswers503) {
        arguments.push_back("-A");
        arguments.push_back("WITH_SERVICE_AWAY_503");
    }
    if (m_options.keepRegistrationsAcrossRestart) {
        arguments.push_back("-A");
        arguments.push_back("WITH_KEPT_LOCATIONS");
    }
    if (m_options.ownCopyToSender) {
        arguments.push_back("-A");
        arguments.push_back("WITH_OWN_COPY_TO_SENDER");
    }
    arguments = kivo::test::boundToTest(std::move(arguments));
    // These pointers lead into the buffers of arguments, which therefore must not change or go
    // away until posix_spawn() has returned. The list ends with a null pointer.
    std::vector<char*> argv;
    for (QByteArray& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    const QByteArray logPath = (dir + QStringLiteral("/kamailio.log")).toLocal8Bit();
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    // Appending keeps the log across a restart, so lines from before it stay readable and the
    // offset in m_logStart stays valid.
    posix_spawn_file_actions_addopen(&files, 1, logPath.constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own, so stop() reaches Kamailio's worker processes too.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // 0 makes the group's id equal to the child's process id, which is why stop() can signal
    // -m_pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = 0;
    // Let go as late as possible, to leave others little time to take the ports.
    releasePorts();
    // Only without TCP: otherwise Kamailio binds this TCP port itself and the guard would be in
    // its way.
    if (!tcp && !guardPort()) {
        posix_spawn_file_actions_destroy(&files);
        posix_spawnattr_destroy(&attributes);
        *error = QStringLiteral("Port %1 is taken").arg(m_port);
        return false;
    }
    // posix_spawn() returns the error number instead of setting errno, hence strerror(spawned).
    const int spawned = posix_spawn(&pid, argv[0], &files, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        *error = QStringLiteral("Cannot start kamailio: %1").arg(QString::fromLocal8Bit(strerror(spawned)));
        return false;
    }
    // Set before the wait, which watches this process, and before stop(), which does nothing
    // without it.
    m_pid = pid;
    if (!waitUntilAnswering(15000)) {
        *error = QStringLiteral("Kamailio did not come up:\n") + logText().right(3000);
        stop();
        return false;
    }
    return true;
}

// Sends a probe per round and waits up to 100 ms for an answer, so a datagram lost or sent too
// early costs one round. It gives up at the time-out or as soon as the process has ended.
bool KamailioHarness::waitUntilAnswering(int timeoutMs) const
{
    int localPort = 0;
    const int probe = loopbackUdpSocket(&localPort);
    const sockaddr_in server = loopback(m_port);
    // Another test's Kamailio may have taken the port between freePort() and
    // this one's bind (Kamailio binds UDP with SO_REUSEADDR, so both can hold
    // it for a moment while this one dies on its TCP bind). Only an answer
    // carrying this run's token is this server's.
    const QByteArray ownAnswer = "\r\nX-Kivo-Registrar: " + m_registrarToken.toLatin1() + "\r\n";
    QElapsedTimer timer;
    timer.start();
    bool answered = false;
    for (int round = 1; !answered && !timer.hasExpired(timeoutMs); ++round) {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid)
            break; // it ended: a port taken meanwhile, or a broken configuration
        // The round number is in the branch, the Call-ID and the CSeq, so each probe is a new
        // transaction and not a retransmission of the one before.
        const QByteArray options =
            QStringLiteral(
                "OPTIONS sip:127.0.0.1:%1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:%2;branch=z9hG4bK-probe%3\r\n"
                "Max-Forwards: 70\r\nFrom: <sip:probe@127.0.0.1>;tag=probe\r\nTo: <sip:127.0.0.1>\r\n"
                "Call-ID: probe-%3@127.0.0.1\r\nCSeq: %3 OPTIONS\r\nContent-Length: 0\r\n\r\n")
                .arg(m_port)
                .arg(localPort)
                .arg(round)
                .toLatin1();
        sendto(probe, options.constData(), static_cast<size_t>(options.size()), 0,
               reinterpret_cast<const sockaddr*>(&server), sizeof server);
        pollfd poller{probe, POLLIN, 0};
        if (poll(&poller, 1, 100) > 0) {
            char buffer[2048];
            const ssize_t received = recv(probe, buffer, sizeof buffer - 1, 0);
            const QByteArray answer(buffer, received > 0 ? static_cast<int>(received) : 0);
            // The answer's Call-ID is not compared, so a late answer to an earlier probe counts as
            // well.
            answered = answer.startsWith("SIP/2.0 200") && answer.contains(ownAnswer);
        }
    }
    close(probe);
    return answered;
}

bool KamailioHarness::start(QString* error)
{
    QString problem;
    if (m_pid > 0) {
        problem = QStringLiteral("Kamailio runs already");
    } else if (!m_dir.isValid()) {
        problem = QStringLiteral("No temporary folder");
    } else {
        // The port is 0 until a first start has chosen one.
        const bool firstStart = m_port == 0;
        // A port picked free may be taken by another test's server before
        // Kamailio binds it: this one then ends (or never answers with its
        // own token), and a first start tries other ports. A restart keeps
        // its ports, which the stopped harness held meanwhile.
        for (int attempt = 0; attempt < (firstStart ? 5 : 1); ++attempt) {
            if (firstStart) {
                // The guard belongs to the port being given up; were it kept, guardPort() would
                // take it for a guard of the new one.
                if (m_portGuard >= 0)
                    close(m_portGuard);
                m_portGuard = -1;
                // The port asked for gets the first attempt only; the remaining four use free
                // ones.
                m_port = attempt == 0 && m_options.port > 0 ? m_options.port : freePort();
                m_tlsPort = m_options.tls ? freePort() : 0;
                // The configuration contains the ports, so new ports need new files.
                m_filesWritten = false;
            }
            problem.clear();
            // The assignment remembers a successful write, so a restart goes straight to launch().
            // A failed write skips the launch and leaves its reason in problem.
            if ((m_filesWritten || (m_filesWritten = writeFiles(&problem))) && launch(&problem))
                return true;
        }
    }
    if (error)
        *error = problem;
    return false;
}

// Does nothing when no server runs, so the destructor can call it at any time. Each of the two
// polling phases lasts five seconds at most.
void KamailioHarness::stop()
{
    if (m_pid <= 0)
        return;
    const pid_t group = m_pid;
    kill(-group, SIGTERM);
    QElapsedTimer timer;
    timer.start();
    bool mainEnded = false;
    while (!timer.hasExpired(5000)) {
        int status = 0;
        // -1: reaped already, by the start-up check.
        if (!mainEnded && waitpid(group, &status, WNOHANG) != 0)
            mainEnded = true;
        // Both conditions are needed: workers can outlive the main process and still have the
        // ports open.
        if (mainEnded && !processGroupAlive(group))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (processGroupAlive(group))
        kill(-group, SIGKILL);
    // The group has been sent SIGKILL by now, so this blocking wait is for a process about to end.
    // It also keeps a zombie from holding the group alive in the loop below.
    if (!mainEnded)
        waitpid(group, nullptr, 0);
    // Worker processes were re-parented; wait (bounded) until the group is gone
    // so the ports are free for a restart.
    timer.restart();
    while (processGroupAlive(group) && !timer.hasExpired(5000))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    m_pid = 0;
    // Only after the group is gone, as sockets of remaining workers would make these binds fail.
    holdPorts();
}

bool KamailioHarness::startOver(QString* error)
{
    QString problem;
    // A server that a test stopped comes back on its old ports, since m_port is already set.
    if (!isRunning() && !start(&problem)) {
        if (error)
            *error = problem;
        return false;
    }
    if (!forgetRegistrations(&problem)) {
        if (error)
            *error = problem;
        return false;
    }
    // Whatever the un-registrations left in the log was written before their
    // answers came.
    m_logStart = QFileInfo(m_dir.filePath(QStringLiteral("kamailio.log"))).size();
    return true;
}

// Sends each user, the service included, a REGISTER with Contact "*" and Expires 0, which in SIP
// removes all contacts of that address at once. It stops at the first user whose removal is not
// confirmed with 200. With three attempts of up to a second each, a silent server costs about
// three seconds.
bool KamailioHarness::forgetRegistrations(QString* error) const
{
    QList<User> users = m_options.users;
    users.prepend(User{m_options.serviceUser, m_options.serviceUser + QStringLiteral("-pw")});
    const QByteArray domain = m_options.domain.toUtf8();
    RawSipPeer peer;
    for (const User& user : users) {
        const QByteArray name = user.name.toUtf8();
        RawSipPeer::Answer answer;
        // A lost datagram is sent again, as a request of its own.
        for (int attempt = 0; attempt < 3 && answer.status != 200; ++attempt) {
            RawSipPeer::Message request;
            request.method = "REGISTER";
            request.from = "<sip:" + name + '@' + domain + '>';
            request.to = "sip:" + name + '@' + domain;
            request.requestUri = "sip:" + domain;
            // A new Call-ID for each attempt, as the wait goes by it: a late answer to the attempt
            // before is not taken for this one's.
            request.callId = "forget-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1();
            request.user = name;
            request.password = user.password.toUtf8();
            request.headers = {{"Contact", "*"},
                               {"Expires", "0"},
                               {"X-Kivo-Registrar", m_registrarToken.toLatin1()}};
            // Starts from an empty answer, so nothing of the last attempt is left. Status 0 stands
            // for a failed send or no answer in time; it leads to another attempt and appears in
            // the error text.
            answer = RawSipPeer::Answer();
            if (!peer.send(m_port, request) || !peer.waitForAnswer(request.callId, 1000, &answer))
                answer.status = 0;
        }
        if (answer.status != 200) {
            if (error)
                *error = QStringLiteral("The registrations of %1 are not forgotten (answer %2)")
                             .arg(user.name)
                             .arg(answer.status);
            return false;
        }
    }
    return true;
}

// Empty when there is no log yet. Reading begins at m_logStart, a byte offset, so tests on a
// shared server see only their own part.
QString KamailioHarness::logText() const
{
    QFile log(m_dir.filePath(QStringLiteral("kamailio.log")));
    if (!log.open(QIODevice::ReadOnly))
        return QString();
    if (m_logStart > 0 && !log.seek(m_logStart))
        return QString();
    return QString::fromUtf8(log.readAll());
}

QStringList KamailioHarness::lines(const QString& kind) const
{
    // The blank after the kind keeps it whole: asking for "REG" would not find "KIVO REGISTER
    // ...".
    const QString marker = kind.isEmpty() ? QStringLiteral("KIVO ") : QStringLiteral("KIVO %1 ").arg(kind);
    QStringList found;
    QSet<QString> seen;
    for (const QString& text : logText().split(QLatin1Char('\n'))) {
        const int at = text.indexOf(marker);
        if (at < 0)
            continue;
        // Cuts off what the logger put before the marker, so the kind is word 1 of each returned
        // line.
        const QString line = text.mid(at);
        // A retransmission (same request, same answer) is the same line again.
        const QString request =
            line.section(QLatin1Char(' '), 1, 1) + QLatin1Char(' ') + field(line, QStringLiteral("callid")) +
            QLatin1Char(' ') + field(line, QStringLiteral("cseq")) + QLatin1Char(' ') +
            field(line, QStringLiteral("method")) + QLatin1Char(' ') + field(line, QStringLiteral("status"));
        // The first of equal lines stays, with its time stamp. The same request with another
        // status is a line of its own. Missing fields count as empty, so of lines with none of
        // them only the first of each kind is kept.
        if (seen.contains(request))
            continue;
        seen.insert(request);
        found.append(line);
    }
    return found;
}

// Reads the log before looking at the clock, so a time-out of 0 still checks once. An empty
// condition accepts the first line of the kind. Lines already in the log count too, not just those
// written during the wait.
bool KamailioHarness::waitForLine(const QString& kind, const std::function<bool(const QString&)>& condition,
                                  int timeoutMs, QString* found) const
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        for (const QString& line : lines(kind)) {
            if (!condition || condition(line)) {
                if (found)
                    *found = line;
                return true;
            }
        }
        if (timer.hasExpired(timeoutMs))
            return false;
        // Queued reports of the code under test keep arriving meanwhile.
        if (QCoreApplication::instance())
            QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

QString KamailioHarness::field(const QString& line, const QString& key)
{
    const QString prefix = key + QLatin1Char('=');
    // This value may contain blanks, so it is not split into words. The search includes the blank
    // before the key, hence the + 1: in "KIVO X cseq=1 ua=My Phone 2" the result is "My Phone 2".
    if (key == QLatin1String("ua")) {
        const int at = line.indexOf(QLatin1Char(' ') + prefix);
        return at < 0 ? QString() : line.mid(at + prefix.size() + 1).trimmed();
    }
    for (const QString& token : line.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // The word must begin with the key, so "id" does not match "callid=...".
        if (token.startsWith(prefix))
            return token.mid(prefix.size());
    }
    return QString();
}

// 0 when the line has no "t" field or its value is not a number.
double KamailioHarness::time(const QString& line)
{
    return field(line, QStringLiteral("t")).toDouble();
}

namespace {

// Active without a server is the state between begin() and the first successful take().
struct SuiteServer
{
    bool active = false;
    // Started by the suite's first test.
    std::unique_ptr<KamailioHarness> server;
};

SuiteServer& suiteServer()
{
    // Made at the first use and destroyed at process exit, which stops a server that no end() has
    // stopped.
    static SuiteServer suite;
    return suite;
}

} // namespace

void SuiteKamailio::begin()
{
    // Stops a server left over from a suite before; the new one starts only at the first take().
    end();
    suiteServer().active = true;
}

void SuiteKamailio::end()
{
    SuiteServer& suite = suiteServer();
    suite.active = false;
    // Destroying the harness stops Kamailio and frees its ports, so pointers from take() are
    // invalid from here on.
    suite.server.reset();
}

// The suite keeps ownership of the returned server. When no suite is active or the options do not
// fit, *error stays untouched, which tells these cases from a failed start.
KamailioHarness* SuiteKamailio::take(const KamailioHarness::Options& options, QString* error)
{
    SuiteServer& suite = suiteServer();
    if (!suite.active)
        return nullptr;
    if (!suite.server) {
        auto server = std::make_unique<KamailioHarness>(options);
        // A server that fails to start is not kept, so the next test tries with a new one.
        if (!server->start(error))
            return nullptr;
        suite.server = std::move(server);
        return suite.server.get();
    }
    // The options are compared first, so a test that needs another server does not clear this one.
    // If starting over fails the server is kept, and the next fitting test tries again.
    if (!suite.server->options().serves(options) || !suite.server->startOver(error))
        return nullptr;
    return suite.server.get();
}

} // namespace kivo::test
