#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/types.h>

#include <functional>
#include <memory>

namespace kivo::test {

// A real Kamailio on loopback as the SIP tests' registrar and proxy: UDP (and
// TCP unless turned off) on one free port, TLS on another with a certificate
// made for the run,
// digest users written into its text database before it starts, and a log
// of one "KIVO ..." line per request that tests read (see kamailio.cfg.in).
// Started and stopped by the test, by process id; every wait is bounded.
class KamailioHarness
{
public:
    struct User
    {
        QString name;
        QString password;
    };

    struct Options
    {
        // A TCP listener on the port: two more processes to start, so off
        // where every client speaks UDP. TLS runs over TCP and turns it on.
        bool tcp = true;
        bool tls = false;
        // Shortest registration the registrar grants, so tests can watch
        // refreshes within seconds.
        int minExpires = 1;
        QString domain = QStringLiteral("example.test");
        // The service's SIP identity: told of every registration.
        QString serviceUser = QStringLiteral("notifier");
        QList<User> users;
        // How long a digest nonce stays good; short to see a stale nonce
        // challenged again.
        int nonceExpireSeconds = 300;
        // An opened, acknowledged, recalled or deleted status (a MESSAGE
        // with "X-status: opened", "acked" or "deleted; …") goes to the service instead of
        // its addressee, as the service reads them; the service's SIP side
        // then tells the addressee with a NOTIFY.
        bool statusesToService = false;
        // A MESSAGE for a user who is not registered while the service is
        // not registered either (the server restarted, the service has not
        // registered again yet) is answered 503, which a sender tries again,
        // rather than 404, which it does not.
        bool serviceAwayAnswers503 = false;
        // Registrations are kept in a table of the run's folder and read
        // back when Kamailio starts again, as a server with a location
        // database does; without it a restart forgets every registration.
        bool keepRegistrationsAcrossRestart = false;
        // A user's copy to the own devices is forked back to the device that
        // sent it too, as a proxy that does not read "X-instance" does; by
        // default the sending device is skipped.
        bool ownCopyToSender = false;
        // The UDP and TCP port the first start tries first; 0: a free one.
        // When it is taken the start moves on to free ones (the harness's own
        // test takes this way to meet another server on its port).
        int port = 0;

        // Whether a server started with these options does all that one
        // started with `wanted` would: the same users and behaviour, and
        // TCP and TLS where those want them.
        bool serves(const Options& wanted) const;
    };

    explicit KamailioHarness(Options options);
    ~KamailioHarness();

    KamailioHarness(const KamailioHarness&) = delete;
    KamailioHarness& operator=(const KamailioHarness&) = delete;

    // The first start picks free ports; later starts (after stop) reuse them,
    // as a restarted server would. Returns once Kamailio answers on UDP.
    bool start(QString* error = nullptr);
    // SIGTERM to the process group, then SIGKILL when it does not end in time.
    void stop();
    bool isRunning() const { return m_pid > 0; }

    // For the next test of a suite that shares this server: started again
    // when a test stopped it, every user's registrations forgotten (a
    // wildcard un-registration, which neither the log nor the service hears
    // of), and lines() and logText() read only what comes from here on. So a
    // previous test's contact (a closed port) neither receives nor delays the
    // next test's requests.
    bool startOver(QString* error = nullptr);

    const Options& options() const { return m_options; }
    int port() const { return m_port; }
    int tlsPort() const { return m_tlsPort; }
    QString domain() const { return m_options.domain; }
    QString serviceUser() const { return m_options.serviceUser; }
    // The certificate the TLS listener presents (self-signed), and a hosts
    // file that maps the domain to 127.0.0.1.
    QString certificateFile() const;
    QString hostsFile() const;

    // The "KIVO <kind> ..." lines written so far, oldest first; all kinds
    // when kind is empty. The line of a retransmitted request (or answer) is
    // left out: each request counts once, however often UDP carried it.
    QStringList lines(const QString& kind = QString()) const;
    // Waits until some line of that kind satisfies the condition; the line
    // found goes to *found.
    bool waitForLine(const QString& kind, const std::function<bool(const QString&)>& condition, int timeoutMs,
                     QString* found = nullptr) const;
    // The value of key=value in a line; empty when the key is missing. The
    // "ua" field runs to the end of the line.
    static QString field(const QString& line, const QString& key);
    // The line's time stamp in seconds.
    static double time(const QString& line);

    QString logText() const;

private:
    bool forgetRegistrations(QString* error) const;
    bool guardPort();
    bool writeFiles(QString* error);
    bool launch(QString* error);
    bool waitUntilAnswering(int timeoutMs) const;
    // While stopped the ports stay taken, so that another test's server
    // cannot take them and the clients of this one register there.
    void holdPorts();
    void releasePorts();

    Options m_options;
    QString m_registrarToken;
    QTemporaryDir m_dir;
    int m_port = 0;
    int m_tlsPort = 0;
    pid_t m_pid = 0;
    bool m_filesWritten = false;
    QList<int> m_heldSockets;
    // Without a TCP listener nothing else would keep another server off the
    // port: Kamailio binds UDP with SO_REUSEADDR, so two could share it. A
    // TCP socket bound without that flag for the harness's life keeps off the
    // other harnesses' port picks and their Kamailios' TCP binds.
    int m_portGuard = -1;
    // Where lines() and logText() begin reading (startOver).
    qint64 m_logStart = 0;
};

// One Kamailio for all tests of a suite (begin() in SetUpTestSuite, end() in
// TearDownTestSuite), for suites that start many and never depend on its port
// or on being the first server of the process; startOver() empties it before
// each test but the first. A test that stops it gets it started again.
class SuiteKamailio
{
public:
    static void begin();
    static void end();
    // While a suite shares: the server for a test that wants those options,
    // started by the first test; null when the shared one does not serve
    // them (the test starts its own), or when it cannot start (then *error
    // says why).
    static KamailioHarness* take(const KamailioHarness::Options& options, QString* error);
};

} // namespace kivo::test
