// The local HTTPS test service as a program of its own, for a second process
// in tests, a demo or any outside check:
//
//   kivo-test-service [--users <users.json>] [--port <port>]
//
// Its first line of output is its base URL and the path of the CA
// certificate a client must trust, separated by a blank. It serves until
// SIGINT or SIGTERM. Without --users it serves two sample users; users
// without a key pair get one made at start.

#include "TestService.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>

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
    std::fprintf(stderr, "kivo-test-service: %s\n", qPrintable(message));
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kivo-test-service"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local HTTPS test service of the kivo web client"));
    parser.addHelpOption();
    const QCommandLineOption usersOption(
        QStringLiteral("users"), QStringLiteral("JSON file of users and groups"), QStringLiteral("file"));
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Port on 127.0.0.1 (default: a free one)"),
                                        QStringLiteral("port"), QStringLiteral("0"));
    parser.addOption(usersOption);
    parser.addOption(portOption);
    parser.process(app);

    kivo::test::TestService::Options options;
    options.makeMissingKeyPairs = true;
    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port > 65535)
        return fail(QStringLiteral("--port takes a number from 0 to 65535"));
    options.port = quint16(port);
    if (parser.isSet(usersOption)) {
        QFile file(parser.value(usersOption));
        if (!file.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("cannot read %1").arg(file.fileName()));
        QString error;
        if (!kivo::test::ServiceState::fromJson(file.readAll(), &options.state, &error))
            return fail(QStringLiteral("%1: %2").arg(file.fileName(), error));
    }

    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return fail(QStringLiteral("cannot make the signal pipe"));
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    kivo::test::TestService service;
    QString error;
    if (!service.start(options, &error))
        return fail(error);
    std::printf("%s %s\n", qPrintable(service.url()), qPrintable(service.caCertificatePath()));
    std::fflush(stdout);
    const int code = app.exec();
    service.stop();
    return code;
}
