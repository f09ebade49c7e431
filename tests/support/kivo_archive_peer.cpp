// The SIP tests' archive server (ArchiveServerPeer: an account registered
// through the Kamailio that answers every update 200 and reads it with its
// private key) as a program of its own, for a demo:
//
//   kivo-archive-peer --user <name> --password <sip password> --key <private key PEM file>
//                     --proxy-port <port> [--domain <domain>] [--hosts-file <file>]
//
// Once registered it writes "registered" as a line on stdout, then one line
// for each request it answered ("update <subject> <code>"), until SIGINT or SIGTERM.

#include "ArchiveServerPeer.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

int fail(const QString& message)
{
    std::fprintf(stderr, "kivo-archive-peer: %s\n", qPrintable(message));
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    kivo::test::ArchiveServerPeer::Options options;
    QString keyFile;
    const QStringList arguments = QCoreApplication::arguments();
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& name = arguments.at(i);
        if (i + 1 >= arguments.size())
            return fail(name + QStringLiteral(" needs a value"));
        const QString value = arguments.at(++i);
        if (name == QLatin1String("--user"))
            options.user = value.toUtf8();
        else if (name == QLatin1String("--password"))
            options.password = value.toUtf8();
        else if (name == QLatin1String("--key"))
            keyFile = value;
        else if (name == QLatin1String("--proxy-port"))
            options.proxyPort = value.toInt();
        else if (name == QLatin1String("--domain"))
            options.domain = value.toUtf8();
        else if (name == QLatin1String("--hosts-file"))
            options.dnsHostsFile = value;
        else
            return fail(QStringLiteral("unknown option ") + name);
    }
    QFile key(keyFile);
    if (options.user.isEmpty() || options.proxyPort <= 0 || !key.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("--user, --proxy-port and a readable --key are needed"));

    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return fail(QStringLiteral("cannot make the signal pipe"));
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    kivo::test::ArchiveServerPeer peer(options, QString::fromLatin1(key.readAll()));
    QString error;
    if (!peer.start(&error))
        return fail(error);
    std::printf("registered\n");
    std::fflush(stdout);
    // The requests as they are answered, for whoever reads the output.
    int told = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const QList<kivo::test::ArchiveServerPeer::Request> requests = peer.requests();
        for (; told < requests.size(); ++told)
            std::printf("%s %s %d\n", qPrintable(requests.at(told).command), qPrintable(requests.at(told).subject),
                        requests.at(told).code);
        std::fflush(stdout);
    });
    poll.start(200);
    const int code = app.exec();
    peer.stop();
    return code;
}
