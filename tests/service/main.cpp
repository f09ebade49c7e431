// The local test service as a program of its own, for a second process in
// tests, a demo or any outside check:
//
//   kivo-test-service [--users <users.json>] [--port <port>]
//                     [--sip-proxy <host:port> --sip-password <password>
//                      [--sip-transport udp|tcp|tls] [--sip-domain <domain>]
//                      [--sip-user <user>] [--sip-hosts-file <file>]
//                      [--sip-ca <file>] [--sip-store-and-forward]
//                      [--clinical <clinical.json>]]
//
// Its first line of output is its base URL and the path of the CA
// certificate a client must trust, separated by a blank. With --sip-proxy
// it also serves the service's SIP side, registered through that proxy
// under the service's identity, which hands a message to a group,
// multiparty chat or care channel on to its members and opens the care
// channel of an encounter posted to /fhir/encounters (ServiceSip::serve);
// once registered it writes a second line,
// "sip" and the identity's URI; with --sip-store-and-forward it keeps
// MESSAGEs for users who are not registered and delivers them after their
// next registration (else they are answered 404). It serves until SIGINT or
// SIGTERM. Without --users it serves two sample users; users without a key
// pair get one made at start.
//
// --clinical gives the clinical side a newcomer should see: care channels,
// each the care team's multiparty chat holding its FHIR encounter as the
// chat's structured attachment, and a census list:
//
//   {"care_channels": [{"kivo_id": "mp-care-1", "name": "Care Team", "creator": "u1",
//                       "participants": ["u1", "u2"], "text": "opening message",
//                       "encounter": {"resourceType": "Encounter", "id": "enc-1", ...}}],
//    "census": {"to": ["u1"], "entries": [{"admitDate": ..., "patient": {...}}, ...]}}
//
// Once a user named there registers, the notifier sends the user the census
// list (in lists of 40 patients) and each care channel's opening message, as
// the service hands on a chat's messages. What was not answered 2xx goes
// again at the user's next registration.

#include "TestService.h"
#include "service/sip/ClinicalFile.h"
#include "service/sip/ServiceSip.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QSocketNotifier>
#include <QTimer>
#include <QUuid>

#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using kivo::testservice::ClinicalMessage;
using kivo::testservice::clinicalMessages;
using kivo::testservice::readClinical;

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

// "host:port" into its parts; false unless both are there.
bool splitHostPort(const QString& text, QByteArray* host, int* port)
{
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    bool ok = false;
    *port = colon > 0 ? text.mid(colon + 1).toInt(&ok) : 0;
    *host = text.left(colon).toLatin1();
    return ok && *port > 0 && *port <= 65535 && !host->isEmpty();
}

// Sends those of the user's messages not sent yet, and those that failed
// under an earlier registration than the user's latest (registration), each
// under a new Call-ID.
void sendClinical(kivo::testservice::ServiceSip& sip, QList<ClinicalMessage>* messages, const QString& user,
                  const QString& publicKey, int registration)
{
    QHash<QByteArray, int> statuses;
    for (const kivo::testservice::ServiceSip::SentNotify& sent : sip.messages())
        statuses.insert(sent.callId, sent.status);
    for (ClinicalMessage& message : *messages) {
        if (!message.callId.isEmpty()) {
            // Answered 2xx, or still on its way.
            const int status = statuses.value(message.callId, -1);
            if (status / 100 == 2 || status == 0 || message.sentUnder >= registration)
                continue;
        }
        message.callId = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
        message.sentUnder = registration;
        const bool sent = message.chat.isEmpty()
                              ? sip.sendEncryptedMessage(user.toLatin1(), publicKey.toLatin1(), message.envelope,
                                                         message.callId)
                              : sip.sendChatMessage(user.toLatin1(), message.chat, message.chatPublicKey,
                                                    message.sender, message.envelope, message.callId);
        if (!sent)
            std::fprintf(stderr, "kivo-test-service: a clinical message to %s was not sent\n", qPrintable(user));
    }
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
    const QCommandLineOption sipProxyOption(QStringLiteral("sip-proxy"),
                                            QStringLiteral("Serve SIP, registered through this proxy"),
                                            QStringLiteral("host:port"));
    const QCommandLineOption sipTransportOption(QStringLiteral("sip-transport"),
                                                QStringLiteral("udp, tcp or tls (default: udp)"),
                                                QStringLiteral("transport"), QStringLiteral("udp"));
    const QCommandLineOption sipDomainOption(QStringLiteral("sip-domain"),
                                             QStringLiteral("SIP domain (default: example.test)"),
                                             QStringLiteral("domain"), QStringLiteral("example.test"));
    const QCommandLineOption sipUserOption(QStringLiteral("sip-user"),
                                           QStringLiteral("The service's SIP user (default: notifier)"),
                                           QStringLiteral("user"), QStringLiteral("notifier"));
    const QCommandLineOption sipPasswordOption(QStringLiteral("sip-password"),
                                               QStringLiteral("The service's SIP password"),
                                               QStringLiteral("password"));
    const QCommandLineOption sipHostsOption(QStringLiteral("sip-hosts-file"),
                                            QStringLiteral("Hosts file read before DNS"),
                                            QStringLiteral("file"));
    const QCommandLineOption sipCaOption(
        QStringLiteral("sip-ca"), QStringLiteral("Trusted roots for SIP over TLS"), QStringLiteral("file"));
    const QCommandLineOption sipStoreOption(
        QStringLiteral("sip-store-and-forward"),
        QStringLiteral("Keep MESSAGEs for users who are not registered and deliver them later"));
    const QCommandLineOption clinicalOption(
        QStringLiteral("clinical"), QStringLiteral("JSON file of care channels and a census list (with --sip-proxy)"),
        QStringLiteral("file"));
    parser.addOption(usersOption);
    parser.addOption(portOption);
    parser.addOption(clinicalOption);
    parser.addOption(sipStoreOption);
    for (const QCommandLineOption* option :
         {&sipProxyOption, &sipTransportOption, &sipDomainOption, &sipUserOption, &sipPasswordOption,
          &sipHostsOption, &sipCaOption})
        parser.addOption(*option);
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

    QVariantMap clinical;
    if (parser.isSet(clinicalOption)) {
        if (!parser.isSet(sipProxyOption))
            return fail(QStringLiteral("--clinical needs --sip-proxy"));
        QFile file(parser.value(clinicalOption));
        if (!file.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("cannot read %1").arg(file.fileName()));
        QString error;
        if (!readClinical(file.readAll(), &options.state, &clinical, &error))
            return fail(QStringLiteral("%1: %2").arg(file.fileName(), error));
    }

    std::unique_ptr<kivo::testservice::ServiceSip> sip;
    if (parser.isSet(sipProxyOption)) {
        kivo::testservice::ServiceSip::Options sipOptions;
        if (!splitHostPort(parser.value(sipProxyOption), &sipOptions.proxyHost, &sipOptions.proxyPort))
            return fail(QStringLiteral("--sip-proxy takes host:port"));
        if (!SipTransport::parse(parser.value(sipTransportOption), &sipOptions.transport))
            return fail(QStringLiteral("--sip-transport takes udp, tcp or tls"));
        sipOptions.domain = parser.value(sipDomainOption).toLatin1();
        sipOptions.user = parser.value(sipUserOption).toLatin1();
        sipOptions.password = parser.value(sipPasswordOption).toLatin1();
        sipOptions.dnsHostsFile = parser.value(sipHostsOption);
        sipOptions.tlsRootCertificates = parser.value(sipCaOption);
        sipOptions.storeAndForward = parser.isSet(sipStoreOption);
        sip = std::make_unique<kivo::testservice::ServiceSip>(sipOptions);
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
    if (sip) {
        sip->serve(service);
        if (!sip->start(&error))
            return fail(QStringLiteral("SIP: ") + error);
        std::printf("sip %s\n", (sip->uri()).constData());
        std::fflush(stdout);
    }
    // The clinical side, to each user named there once registered.
    QTimer clinicalTimer;
    QHash<QString, QList<ClinicalMessage>> clinicalOf;
    QHash<QString, QString> publicKeys;
    if (sip && !clinical.isEmpty()) {
        // Read from the running service: keys made at its start are there.
        service.withState([&](kivo::test::ServiceState& state) {
            for (const kivo::test::TestUser& user : state.users())
                publicKeys.insert(user.kivoId, user.publicKey);
            return 0;
        });
        QObject::connect(&clinicalTimer, &QTimer::timeout, [&] {
            // Each user's latest registration, while it holds.
            QHash<QString, int> latest;
            const QList<kivo::testservice::ServiceSip::Registration> registrations = sip->registrations();
            for (int i = 0; i < registrations.size(); ++i) {
                const QString user = QString::fromLatin1(registrations.at(i).user);
                if (registrations.at(i).expires > 0)
                    latest.insert(user, i);
                else
                    latest.remove(user);
            }
            for (auto it = latest.cbegin(); it != latest.cend(); ++it) {
                if (!publicKeys.contains(it.key()))
                    continue;
                if (!clinicalOf.contains(it.key()))
                    clinicalOf.insert(it.key(), clinicalMessages(clinical, it.key()));
                sendClinical(*sip, &clinicalOf[it.key()], it.key(), publicKeys.value(it.key()), it.value());
            }
        });
        clinicalTimer.start(250);
    }
    const int code = app.exec();
    if (sip)
        sip->stop();
    service.stop();
    return code;
}
