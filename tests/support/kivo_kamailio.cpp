// The SIP tests' Kamailio (KamailioHarness: the configuration template, digest
// users and free ports of a test run) as a program of its own, for a demo or
// any outside check:
//
//   kivo-kamailio [--user <name>:<password>]... [--domain <domain>] [--service-user <name>]
//
// The service's identity is a user already ("<service user>-pw"); opened
// statuses go to the service, which tells their addressee, and a MESSAGE the
// service cannot take yet is answered 503. Once
// Kamailio answers it writes "port <n>" and "hosts <file>" (a hosts file
// that maps the domain to 127.0.0.1) as lines on stdout, then serves until
// SIGINT or SIGTERM and stops Kamailio with its process group.

#include "KamailioHarness.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QStringList>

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
    std::fprintf(stderr, "kivo-kamailio: %s\n", qPrintable(message));
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    kivo::test::KamailioHarness::Options options;
    // Registrations as the service grants them.
    options.minExpires = 60;
    options.statusesToService = true;
    options.serviceAwayAnswers503 = true;
    const QStringList arguments = QCoreApplication::arguments();
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& name = arguments.at(i);
        if (i + 1 >= arguments.size())
            return fail(name + QStringLiteral(" needs a value"));
        const QString value = arguments.at(++i);
        if (name == QLatin1String("--user")) {
            const int colon = value.indexOf(QLatin1Char(':'));
            if (colon <= 0)
                return fail(QStringLiteral("--user takes <name>:<password>"));
            options.users.append({value.left(colon), value.mid(colon + 1)});
        } else if (name == QLatin1String("--domain")) {
            options.domain = value;
        } else if (name == QLatin1String("--service-user")) {
            options.serviceUser = value;
        } else {
            return fail(QStringLiteral("unknown option ") + name);
        }
    }

    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return fail(QStringLiteral("cannot make the signal pipe"));
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    kivo::test::KamailioHarness kamailio(options);
    QString error;
    if (!kamailio.start(&error))
        return fail(error);
    std::printf("port %d\nhosts %s\n", kamailio.port(), qPrintable(kamailio.hostsFile()));
    std::fflush(stdout);
    const int code = app.exec();
    kamailio.stop();
    return code;
}
