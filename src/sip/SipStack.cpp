/*
 * Runs a SIP user agent on belle-sip inside one worker loop. The Private functions and belle-sip's
 * callbacks work on the loop's thread; the public methods reach that state by handing functions to
 * the loop, while registration info and the port are copied out under infoMutex for other threads.
 * Hooks are added first, then start builds the provider and addAccount registers through the
 * proxy. An outgoing request is recorded under an id that its transaction carries, and a final
 * answer, time-out or transport error looks the record up and reports it. An incoming request
 * passes the source check and the hooks before a default answer.
 */
#include "sip/SipStack.h"

#include "qslog/QsLog.h"
#include "sip/SipStackPrivate.h"
#include "sip/SipChannelTap.h"
#include "sip/SipHeaderMap.h"
#include "sip/SipIncomingRequestPrivate.h"
#include "sip/SipMainLoop.h"
#include "sip/SipRegistration.h"
#include "sip/SipRequestHook.h"
#include "sip/SipStackListener.h"
#include "sip/SipStackLog.h"
#include "sip/SipStreamGate.h"

#include <belle-sip/belle-sip.h>

#include <QElapsedTimer>

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Builds the value of the Allow header: "MESSAGE" and "NOTIFY" become "MESSAGE, NOTIFY". An empty
// list gives an empty text.
QByteArray joined(const QList<QByteArray>& items)
{
    QByteArray text;
    for (const QByteArray& item : items) {
        if (!text.isEmpty())
            text += ", ";
        text += item;
    }
    return text;
}

QString numericHost(const struct sockaddr* address, socklen_t length)
{
    return QString::fromLatin1(SipChannelTap::numericHost(address, length));
}

// belle-sip's URI parser stops quietly at the first character it cannot
// read ("sip:bad host" reads as "sip:bad"); a URI counts only when all of
// it was read.
belle_sip_uri_t* parseWholeUri(const QByteArray& text)
{
    // The parsed URI is unowned, in belle-sip's manner: a caller that keeps it must take a
    // reference, otherwise it goes with the pool of the worker.
    belle_sip_uri_t* uri = belle_sip_uri_parse(text.constData());
    if (!uri)
        return nullptr;
    // Printing the URI again and comparing it with the input shows whether all of it was read. The
    // comparison is exact, so a text that belle-sip prints in another form is refused as well.
    if (sipstack::toText(uri) != text) {
        // Taking a reference to an unowned object and dropping it again frees it at once instead
        // of leaving it to the pool.
        belle_sip_object_unref(belle_sip_object_ref(uri));
        return nullptr;
    }
    return uri;
}

// The user part of a parsed URI; empty without one.
QByteArray userOf(const belle_sip_uri_t* uri)
{
    const char* user = uri ? belle_sip_uri_get_user(uri) : nullptr;
    return user ? QByteArray(user) : QByteArray();
}

// The host in lower case, since host names do not depend on case. Both sides of a comparison must
// come through here; the user part keeps its case.
QByteArray hostOf(const belle_sip_uri_t* uri)
{
    const char* host = uri ? belle_sip_uri_get_host(uri) : nullptr;
    return host ? QByteArray(host).toLower() : QByteArray();
}

// A 401 is answered with Authorization and a 407 with Proxy-Authorization, so either header shows
// that credentials were added.
bool hasAuthorization(belle_sip_request_t* request)
{
    belle_sip_message_t* message = BELLE_SIP_MESSAGE(request);
    return belle_sip_message_get_header(message, BELLE_SIP_AUTHORIZATION) ||
           belle_sip_message_get_header(message, BELLE_SIP_PROXY_AUTHORIZATION);
}

} // namespace

// Runs on the worker while the loop starts and builds everything the callbacks need: log, timers,
// listening point, gate or TLS settings, provider, tap, listener. On failure it returns false with
// the reason in error, and the members that pointed at discarded objects are null again.
bool SipStack::Private::setUp(belle_sip_stack_t* stack, QString* error)
{
    // The sink is copied into the callback, so logging does not reach back into config, which the
    // next start overwrites.
    auto sink = config.logSink;
    SipStackLog::attachThread(
        [sink](SipStackLog::Level level, const QByteArray& text) {
            if (sink)
                sink(static_cast<int>(level), text);
        },
        static_cast<SipStackLog::Level>(qBound(0, config.logLevel, 4)));
    // The stack's timer settings are copied whole and only T1, the base interval of SIP
    // retransmission, is replaced; the others keep belle-sip's values.
    belle_sip_timer_config_t timers = *belle_sip_stack_get_timer_config(stack);
    timers.T1 = config.timerT1Ms;
    belle_sip_stack_set_timer_config(stack, &timers);
    if (!config.dnsHostsFile.isEmpty())
        belle_sip_stack_set_dns_user_hosts_file(stack, config.dnsHostsFile.toLocal8Bit().constData());
    if (config.transport.protocol == SipTransport::Tls && !belle_sip_stack_tls_available(stack)) {
        *error = QStringLiteral("TLS is not available in this SIP stack");
        return false;
    }
    // Without a configured address the wildcard of the chosen IP family is used. For TCP and UDP
    // it is then only a nominal address, because the listening point below is created unbound.
    QByteArray bind = config.bindAddress.toLatin1();
    if (bind.isEmpty())
        bind = config.transport.ipv6 ? "::" : "0.0.0.0";
    // Over TCP the gate accepts connections in belle-sip's place: on the
    // address the configuration names at once, otherwise on the local
    // address that leads to the proxy once the proxy's address is known
    // (until then nothing may connect; the proxy has no reason to).
    const bool gated = config.transport.protocol == SipTransport::Tcp;
    // Over UDP without an address of its own the stack has no socket every
    // host may send to: each channel (the proxy's, in practice) gets a
    // socket of its own, connected to its peer, so the system hands it the
    // peer's datagrams only. A change of network needs no rebinding either:
    // the next channel's socket takes the route there is then.
    const bool connectedUdp = config.transport.protocol == SipTransport::Udp && config.bindAddress.isEmpty();
    // An unbound listening point still creates outgoing channels. TCP is always unbound here, as
    // the gate does the accepting; UDP only when no bind address is set; the rest get a random
    // port from the system.
    listeningPoint = belle_sip_stack_create_listening_point(
        stack, bind.constData(),
        gated || connectedUdp ? BELLE_SIP_LISTENING_POINT_DONT_BIND : BELLE_SIP_LISTENING_POINT_RANDOM_PORT,
        config.transport.name());
    if (!listeningPoint) {
        *error = QStringLiteral("Cannot listen on %1 over %2")
                     .arg(QString::fromLatin1(bind), QString::fromLatin1(config.transport.name()));
        return false;
    }
    // The listening point, still unowned, goes with the worker's pool.
    if (gated && !config.bindAddress.isEmpty() && !openGate(stack, bind, error)) {
        listeningPoint = nullptr;
        return false;
    }
    // The root certificates are set only when a file is configured; otherwise belle-sip's own
    // default stays.
    if (config.transport.protocol == SipTransport::Tls) {
        belle_tls_crypto_config_t* crypto = belle_tls_crypto_config_new();
        if (!config.tlsRootCertificates.isEmpty())
            belle_tls_crypto_config_set_root_ca(crypto, config.tlsRootCertificates.toLocal8Bit().constData());
        // This argument names the certificate errors to be forgiven, and none are: a certificate
        // that fails verification ends the connection.
        belle_tls_crypto_config_set_verify_exceptions(crypto, BELLE_TLS_VERIFY_NONE);
        belle_sip_tls_listening_point_set_crypto_config(BELLE_SIP_TLS_LISTENING_POINT(listeningPoint),
                                                        crypto);
        // The listening point holds its own reference to the TLS settings, so the one from the
        // constructor is given up here.
        belle_sip_object_unref(crypto);
    }
    // From here the provider keeps the listening point alive. The listeningPoint member is a plain
    // pointer without a reference, which is why the code sets it to null and never unreferences
    // it.
    provider = belle_sip_stack_create_provider(stack, listeningPoint);
    // Where each request really came from, and the registration's traffic,
    // which belle-sip's refresher handles out of the listeners' sight.
    SipChannelTap::Limits limits;
    limits.maxBodyBytes = config.maxBodyBytes;
    // The tap asks throughProxy at the time a peer shows up, so a route or proxy address learned
    // after this point counts too.
    limits.isProxy = [this](const SipChannelTap::Peer& peer) { return throughProxy(peer); };
    tap = SipChannelTap::install(provider, listeningPoint, config.trafficObserver, std::move(limits), error);
    // Dropping the provider takes the listening point with it, so both pointers are cleared
    // together.
    if (!tap) {
        belle_sip_object_unref(provider);
        provider = nullptr;
        listeningPoint = nullptr;
        return false;
    }
    // With rport the Via asks for answers at the port the request was seen to come from; the NAT
    // helper then uses the address and port learned from those answers for the Contact.
    belle_sip_provider_enable_rport(provider, 1);
    belle_sip_provider_enable_nat_helper(provider, 1);

    belle_sip_listener_callbacks_t callbacks;
    // Events without a handler below must be null pointers, which belle-sip skips.
    std::memset(&callbacks, 0, sizeof callbacks);
    callbacks.process_io_error = &Private::processIoError;
    callbacks.process_request_event = &Private::processRequest;
    callbacks.process_response_event = &Private::processResponse;
    callbacks.process_timeout = &Private::processTimeout;
    callbacks.process_auth_requested = &Private::processAuth;
    // The listener carries a bare pointer to this object as its context. tearDown therefore
    // removes the listener from the provider before anything else may outlive it.
    sipListener = belle_sip_listener_create_from_callbacks(&callbacks, this);
    belle_sip_provider_add_sip_listener(provider, sipListener);

    // One header object is made and kept with a reference for the life of the stack; buildRequest
    // puts a copy of it into each request.
    if (!config.userAgent.isEmpty())
        userAgentHeader = BELLE_SIP_HEADER(
            belle_sip_object_ref(belle_sip_header_create("User-Agent", config.userAgent.constData())));

    std::lock_guard<std::mutex> lock(infoMutex);
    // The port is known only where something listens already: TLS, UDP with a configured address,
    // or TCP with its gate open. TCP without a gate reports 0 until openGate sets the port, and
    // UDP with connected sockets stays at 0.
    port = gate || !(gated || connectedUdp) ? belle_sip_listening_point_get_port(listeningPoint) : 0;
    return true;
}

// Returns a fresh copy of the parsed URI, or null when the text is not wholly a URI. Copies matter
// because a request takes over the URIs it is built from and belle-sip may change them; the cached
// one must stay as parsed. Failures are not cached, so a bad text is parsed again each time.
belle_sip_uri_t* SipStack::Private::uriFor(const QByteArray& text)
{
    auto found = parsedUris.find(text);
    if (found == parsedUris.end()) {
        belle_sip_uri_t* parsed = parseWholeUri(text);
        if (!parsed)
            return nullptr;
        // A handful of peers and the account in practice; a bound all the
        // same, since targets come from the data.
        if (parsedUris.size() >= 256)
            forgetParsed();
        // The cache owns one reference per entry, which forgetParsed gives back. When 256 texts
        // are held, the next new one empties the whole cache first and then becomes its only
        // entry.
        found = parsedUris.emplace(text, BELLE_SIP_URI(belle_sip_object_ref(parsed))).first;
    }
    return BELLE_SIP_URI(belle_sip_object_clone(BELLE_SIP_OBJECT(found->second)));
}

void SipStack::Private::forgetParsed()
{
    for (auto& entry : parsedUris)
        belle_sip_object_unref(entry.second);
    parsedUris.clear();
}

// Recognises a MESSAGE the user sent to their own address when the proxy delivers it back to this
// client. It must be from the account's own user and domain and carry the Call-ID of a MESSAGE to
// the own address that still awaits its final answer. Once complete has erased that record, the
// same request no longer matches.
bool SipStack::Private::echoesOwnMessage(belle_sip_request_t* request) const
{
    if (std::strcmp(belle_sip_request_get_method(request), "MESSAGE") != 0 || accountUser.isEmpty())
        return false;
    belle_sip_message_t* message = BELLE_SIP_MESSAGE(request);
    belle_sip_header_from_t* from = belle_sip_message_get_header_by_type(message, belle_sip_header_from_t);
    belle_sip_header_call_id_t* callId = belle_sip_message_get_header_by_type(message, belle_sip_header_call_id_t);
    if (!from || !callId)
        return false;
    const belle_sip_uri_t* fromUri = belle_sip_header_address_get_uri(BELLE_SIP_HEADER_ADDRESS(from));
    if (userOf(fromUri) != accountUser || hostOf(fromUri) != accountHost)
        return false;
    const QByteArray id(belle_sip_header_call_id_get_call_id(callId));
    // From is compared first, so the pending requests are searched only for messages in the user's
    // own name.
    return std::any_of(outgoing.begin(), outgoing.end(), [&](const std::pair<const quint64, Outgoing>& entry) {
        return entry.second.toOwnUser && entry.second.request.method == "MESSAGE" &&
               entry.second.request.callId == id;
    });
}

// Releases on the worker what setUp and addAccount made, users before the things they use: the
// timer and registration work with the listening point, provider and route, so they go first.
// Requests still in outgoing are dropped without a report; stop waits for them beforehand, within
// its time limit.
void SipStack::Private::tearDown()
{
    setKeepAlive(0);
    registration.reset();
    outgoing.clear();
    answered.clear();
    forgetParsed();
    if (userAgentHeader) {
        belle_sip_object_unref(userAgentHeader);
        userAgentHeader = nullptr;
    }
    if (proxyRoute) {
        belle_sip_object_unref(proxyRoute);
        proxyRoute = nullptr;
    }
    // The gate may be null here, as over UDP and TLS or before the proxy's address is known. It
    // was opened on the listening point, so it closes while the provider still keeps that alive.
    SipStreamGate::close(gate);
    gate = nullptr;
    if (provider) {
        // Removing the listener first keeps the provider's own destruction from calling back into
        // this object.
        if (sipListener)
            belle_sip_provider_remove_sip_listener(provider, sipListener);
        belle_sip_object_unref(provider);
        provider = nullptr;
    }
    if (sipListener) {
        belle_sip_object_unref(sipListener);
        sipListener = nullptr;
    }
    SipChannelTap::release(tap);
    tap = nullptr;
    listeningPoint = nullptr;
    // The log stays attached until the belle-sip objects are gone, so what they print while being
    // released still reaches the sink.
    SipStackLog::detachThread();
    // Readers on other threads see port 0 and an empty registration after the stack has ended.
    std::lock_guard<std::mutex> lock(infoMutex);
    port = 0;
    info = SipRegistrationInfo();
}

// Sets up the single account of the stack and sends its first REGISTER. The three URIs are checked
// before any member changes, so a refused configuration leaves the stack as it was and another
// attempt may follow. The result is that of the first send; the registrar's answer arrives later
// through onRegistrationReport.
bool SipStack::Private::addAccount(const SipAccountConfig& config, QString* error)
{
    if (registration) {
        *error = QStringLiteral("The stack has an account already");
        return false;
    }
    belle_sip_uri_t* route = parseWholeUri(config.proxyUri);
    if (!route || !parseWholeUri(config.accountUri) || !parseWholeUri(config.registrarUri)) {
        *error = QStringLiteral("Invalid proxy, account or registrar URI: %1, %2, %3")
                     .arg(QString::fromLatin1(config.proxyUri), QString::fromLatin1(config.accountUri),
                          QString::fromLatin1(config.registrarUri));
        return false;
    }
    account = config;
    {
        belle_sip_uri_t* own = parseWholeUri(config.accountUri);
        belle_sip_object_ref(own);
        // User and host are kept as plain values, the host in lower case, for comparison with From
        // headers and request targets.
        accountUser = userOf(own);
        accountHost = hostOf(own);
        belle_sip_object_unref(own);
    }
    // The parsed route was unowned until now; the reference taken here is given back in tearDown.
    proxyRoute = route;
    belle_sip_object_ref(proxyRoute);
    proxyHost = belle_sip_uri_get_host(proxyRoute);
    // This yields the port in the URI or, without one, the default of its transport: "sip:host"
    // gives 5060, and with TLS it is 5061. throughProxy compares a peer's port with it.
    proxyPort = belle_sip_uri_get_listening_port(proxyRoute);
    // The lookup starts before the REGISTER, but its result may come later. Until then a request
    // counts as the proxy's only on a channel that carried our own requests.
    resolveProxy();
    registration = std::make_unique<SipRegistration>(
        provider, proxyRoute, config, this->config.userAgent, allow,
        [this](const SipRegistrationReport& report) { onRegistrationReport(report); });
    setKeepAlive(config.keepAliveIntervalMs);
    // hasAccount and registrationInfo read the published copy, so it is refreshed before the first
    // report arrives.
    publishInfo();
    return registration->renew(error);
}

void SipStack::Private::resolveProxy()
{
    // The addresses requests from the proxy come from, for the trust check
    // of incoming requests.
    const int family = config.transport.ipv6 ? AF_INET6 : AF_INET;
    belle_sip_stack_resolve_a(
        belle_sip_provider_get_sip_stack(provider), proxyHost.constData(), proxyPort, family,
        [](void* data, belle_sip_resolver_results_t* results) {
            Private* self = static_cast<Private*>(data);
            // Each result replaces the earlier one. A failed lookup leaves the list empty, and
            // then no peer can match by its address.
            self->proxyAddresses.clear();
            for (const struct addrinfo* ai = results ? belle_sip_resolver_results_get_addrinfos(results)
                                                     : nullptr;
                 ai; ai = ai->ai_next) {
                const QString host = numericHost(ai->ai_addr, ai->ai_addrlen);
                if (!host.isEmpty() && !self->proxyAddresses.contains(host))
                    self->proxyAddresses.append(host);
            }
            // From here on only TCP without a gate is concerned: one that has a configured address
            // opened its gate in setUp, and an open gate is kept.
            if (self->config.transport.protocol != SipTransport::Tcp || self->gate ||
                self->proxyAddresses.isEmpty())
                return;
            // The local address is chosen by asking which one the system would use toward the
            // proxy's first address, so the gate listens on that interface alone and not on the
            // wildcard.
            const QByteArray toward =
                SipStreamGate::localAddressToward(self->proxyAddresses.first().toLatin1());
            QString problem;
            if (toward.isEmpty())
                problem = QStringLiteral("no route to the proxy");
            // A failure is only logged: the account still works over the connections this side
            // opens, and localPort stays 0.
            if (!problem.isEmpty() ||
                !self->openGate(belle_sip_provider_get_sip_stack(self->provider), toward, &problem))
                QLOG_WARN() << "Not listening for SIP connections:" << problem;
        },
        this);
}

// Opens the TCP listener that accepts connections for belle-sip and publishes its port. It is
// called from setUp with the configured address, before the proxy is known, or from resolveProxy
// once it is.
bool SipStack::Private::openGate(belle_sip_stack_t* stack, const QByteArray& address, QString* error)
{
    SipStreamGate::Rules rules;
    rules.isProxyHost = [this](const QByteArray& host) {
        // The rule is evaluated for each host asked about, against the current address list. A
        // gate opened in setUp therefore turns every host down until the proxy has been resolved.
        return proxyRoute && proxyAddresses.contains(QString::fromLatin1(host));
    };
    rules.maxConnections = config.maxInboundConnections;
    rules.firstMessageDeadlineMs = config.firstMessageDeadlineMs;
    gate = SipStreamGate::open(stack, listeningPoint, address, std::move(rules), error);
    if (!gate)
        return false;
    std::lock_guard<std::mutex> lock(infoMutex);
    port = gate->port();
    return true;
}

void SipStack::Private::onRegistrationReport(const SipRegistrationReport& report)
{
    // The registration's own connection went with the others; the REGISTER
    // that follows reports.
    if (closingConnections && report.statusCode == 503)
        return;
    // The copy is published before the listener is told, so a listener that calls registrationInfo
    // from its callback reads the new state.
    publishInfo();
    // Any other status is an answer from a server and proves the connection works, even a refusal
    // such as 403. 503 and 408 may stand for a transport error or a time-out on this side.
    if (report.statusCode != 503 && report.statusCode != 408)
        markTransport(true);
    if (listener)
        listener->onRegistrationState(report);
}

void SipStack::Private::publishInfo()
{
    // The lock covers the copy alone and is free again before any listener runs, which may itself
    // ask for the info.
    std::lock_guard<std::mutex> lock(infoMutex);
    info = registration ? registration->info() : SipRegistrationInfo();
}

// Reports changes only: after a failure the first success calls the listener with true, and
// further successes are silent. Closing connections on purpose is not a failure, so nothing is
// recorded meanwhile.
void SipStack::Private::markTransport(bool connected)
{
    if (closingConnections || connected == !transportFailed)
        return;
    transportFailed = !connected;
    if (listener)
        listener->onTransportState(connected);
}

// Turns the program's request into a belle-sip message outside any dialog, or returns null with
// the reason in error. Nothing is sent or recorded here. The result is unowned until a transaction
// takes it.
belle_sip_request_t* SipStack::Private::buildRequest(const SipOutgoingRequest& request, QString* error)
{
    belle_sip_uri_t* target = uriFor(request.targetUri);
    belle_sip_uri_t* from = uriFor(account.accountUri);
    // An empty To URI means the target itself is addressed; one that is given but unreadable is an
    // error and is not replaced by the target.
    belle_sip_uri_t* toUri = request.toUri.isEmpty() ? nullptr : uriFor(request.toUri);
    if (!target || !from) {
        *error = QStringLiteral("Invalid target URI: %1").arg(QString::fromLatin1(request.targetUri));
        return nullptr;
    }
    if (!request.toUri.isEmpty() && !toUri) {
        *error = QStringLiteral("Invalid To URI: %1").arg(QString::fromLatin1(request.toUri));
        return nullptr;
    }
    if (request.method.isEmpty()) {
        *error = QStringLiteral("No method");
        return nullptr;
    }
    belle_sip_header_call_id_t* callId;
    // The caller may fix the Call-ID, for instance to recognise the message later; otherwise the
    // provider makes one, which send reads back.
    if (request.callId.isEmpty()) {
        callId = belle_sip_provider_create_call_id(provider);
    } else {
        callId = belle_sip_header_call_id_new();
        belle_sip_header_call_id_set_call_id(callId, request.callId.constData());
    }
    // The request URI and the To header each need a URI object of their own, hence the copy of the
    // target.
    belle_sip_header_address_t* to = belle_sip_header_address_create(
        nullptr, toUri ? toUri : BELLE_SIP_URI(belle_sip_object_clone(BELLE_SIP_OBJECT(target))));
    // CSeq starts at 20 because every request begins a new exchange, and 70 is the usual
    // Max-Forwards. From gets a random tag while To gets none, since the tag of To is for the
    // answering side to add.
    belle_sip_request_t* built = belle_sip_request_create(
        target, request.method.constData(), callId,
        belle_sip_header_cseq_create(20, request.method.constData()),
        belle_sip_header_from_create(belle_sip_header_address_create(nullptr, from), BELLE_SIP_RANDOM_TAG),
        belle_sip_header_to_create(to, nullptr), belle_sip_header_via_new(), 70);
    belle_sip_message_t* message = BELLE_SIP_MESSAGE(built);
    if (userAgentHeader)
        belle_sip_message_add_header(message, BELLE_SIP_HEADER(belle_sip_object_clone(BELLE_SIP_OBJECT(userAgentHeader))));
    for (const auto& header : request.headers)
        belle_sip_message_add_header(
            message, belle_sip_header_create(header.first.constData(), header.second.constData()));
    if (request.withContact) {
        belle_sip_header_contact_t* contact = belle_sip_header_contact_new();
        belle_sip_header_address_set_uri(
            BELLE_SIP_HEADER_ADDRESS(contact),
            uriFor("sip:" + account.username + "@127.0.0.1"));
        belle_sip_header_contact_set_automatic(contact, 1);
        // The instance id is sent in double quotes, as the +sip.instance parameter requires.
        if (!account.instanceId.isEmpty())
            belle_sip_parameters_set_parameter(BELLE_SIP_PARAMETERS(contact), "+sip.instance",
                                               QByteArray("\"" + account.instanceId + "\"").constData());
        belle_sip_message_add_header(message, BELLE_SIP_HEADER(contact));
    }
    if (!request.body.isEmpty()) {
        // "text/plain" splits at 4 into "text" and "plain". Without a slash, or with nothing
        // before it, the body goes as application/octet-stream.
        const int slash = request.contentType.indexOf('/');
        const QByteArray type = slash > 0 ? request.contentType.left(slash) : QByteArray("application");
        const QByteArray subtype =
            slash > 0 ? request.contentType.mid(slash + 1) : QByteArray("octet-stream");
        belle_sip_message_add_header(message, BELLE_SIP_HEADER(belle_sip_header_content_type_create(
                                                  type.constData(), subtype.constData())));
        // The size is passed along, so a body may contain zero bytes. An empty body adds neither
        // this nor a Content-Type.
        belle_sip_message_set_body(message, request.body.constData(),
                                   static_cast<size_t>(request.body.size()));
    }
    return built;
}

// Builds, records and sends one request. False means nothing stays recorded, and sendRequest then
// reports the failure through reportNotSent; after true the report comes from complete.
bool SipStack::Private::send(const SipOutgoingRequest& request, QString* error)
{
    if (!registration) {
        *error = QStringLiteral("No account");
        return false;
    }
    belle_sip_request_t* built = buildRequest(request, error);
    if (!built)
        return false;
    // Credentials of an earlier challenge of the realm go with the request
    // at once, as a user agent that keeps its authentication session does:
    // only a new challenge (an expired nonce, a server that lost its state)
    // costs a second round trip.
    belle_sip_provider_add_authorization(provider, built, nullptr, nullptr, nullptr,
                                         account.realm.isEmpty() ? nullptr : account.realm.constData());
    // The record is made before the request goes out, because an answer or error finds its request
    // only by this id.
    const quint64 id = nextOutgoingId++;
    Outgoing& record = outgoing[id];
    record.request = request;
    // The comparison uses the request's target and not its To header, as the target decides where
    // the message is delivered. echoesOwnMessage relies on this flag.
    record.toOwnUser = userOf(belle_sip_request_get_uri(built)) == accountUser &&
                       hostOf(belle_sip_request_get_uri(built)) == accountHost;
    // The Call-ID the stack made is the one reported.
    belle_sip_header_call_id_t* callId =
        belle_sip_message_get_header_by_type(BELLE_SIP_MESSAGE(built), belle_sip_header_call_id_t);
    record.request.callId = belle_sip_header_call_id_get_call_id(callId);
    if (!sendTracked(built, id)) {
        outgoing.erase(id);
        *error = QStringLiteral("Cannot send the request");
        return false;
    }
    return true;
}

// Used both for the first send and for the repeat with credentials: the same id goes on the new
// transaction, so the program sees one request with one result.
bool SipStack::Private::sendTracked(belle_sip_request_t* request, quint64 id)
{
    // The observer gets a function instead of the text, so the message is printed only if the
    // observer asks for it.
    if (config.trafficObserver)
        config.trafficObserver(true, true, [request] { return sipstack::messageText(BELLE_SIP_MESSAGE(request)); });
    belle_sip_client_transaction_t* transaction =
        belle_sip_provider_create_client_transaction(provider, request);
    // The pointer field holds the number itself and points at nothing, so there is nothing to
    // free. The event handlers take 0 for a transaction that is not tracked here.
    belle_sip_transaction_set_application_data(BELLE_SIP_TRANSACTION(transaction),
                                               reinterpret_cast<void*>(static_cast<quintptr>(id)));
    // The proxy is the next hop whatever the target's host is; the request URI stays as built. A
    // return of 0 means belle-sip took the request for sending.
    return belle_sip_client_transaction_send_request_to(transaction, proxyRoute) == 0;
}

// Ends a tracked request: the first final event wins and later ones for the same id are ignored.
void SipStack::Private::complete(quint64 id, int statusCode, const QByteArray& reason)
{
    const auto found = outgoing.find(id);
    if (found == outgoing.end())
        return; // reported already (a time-out after a transport error, say)
    SipRequestResult result;
    result.method = found->second.request.method;
    result.callId = found->second.request.callId;
    result.targetUri = found->second.request.targetUri;
    result.statusCode = statusCode;
    result.reason = reason;
    result.body = found->second.request.body;
    result.userData = found->second.request.userData;
    // The record goes before the listener is called, so a listener that sends another request or
    // waits for none to be left finds a consistent map.
    outgoing.erase(found);
    if (listener)
        listener->onRequestCompleted(result);
}

// The counterpart of complete for a request that never became a record. The listener gets the same
// kind of result, with the status notSent and the problem as its reason.
void SipStack::Private::reportNotSent(const SipOutgoingRequest& request, const QString& problem)
{
    SipRequestResult result;
    result.method = request.method;
    result.callId = request.callId;
    result.targetUri = request.targetUri;
    result.statusCode = SipRequestResult::notSent;
    result.reason = problem.toUtf8();
    result.body = request.body;
    result.userData = request.userData;
    if (listener)
        listener->onRequestCompleted(result);
}

// Replaces the timer: the old one is always removed first, so calling twice never leaves two
// running. An interval of 0 or less just stops it, as tearDown does.
void SipStack::Private::setKeepAlive(int intervalMs)
{
    if (keepAliveTimer) {
        belle_sip_main_loop_remove_source(loop.loop(), keepAliveTimer);
        belle_sip_object_unref(keepAliveTimer);
        keepAliveTimer = nullptr;
    }
    if (intervalMs > 0)
        keepAliveTimer = belle_sip_main_loop_create_timeout(
            loop.loop(), &Private::keepAliveTick, this, static_cast<unsigned int>(intervalMs), "keep alive");
}

int SipStack::Private::keepAliveTick(void* context, unsigned int /*events*/)
{
    Private* self = static_cast<Private*>(context);
    // Counted before sending, since a channel that fails during the keep-alive might be gone
    // afterwards.
    const int connections = belle_sip_listening_point_get_channel_count(self->listeningPoint);
    belle_sip_listening_point_send_keep_alive(self->listeningPoint);
    if (self->listener)
        self->listener->onKeepAliveSent(connections);
    // The timer goes on, but ticks missed while the loop was blocked or the machine slept are not
    // made up for in a burst.
    return BELLE_SIP_CONTINUE_WITHOUT_CATCHUP;
}

// Decides whether a peer is the account's proxy from what the socket shows, never from a header.
// Without an account there is no proxy and the answer is no.
bool SipStack::Private::throughProxy(const SipChannelTap::Peer& peer) const
{
    if (!proxyRoute)
        return false;
    // A channel that carried our requests leads to the proxy; otherwise the
    // socket's own view of the peer must be the proxy's address and port.
    if (peer.proxyChannel)
        return true;
    // Transport, port and address must all match. With the proxy at port 5060, a datagram from its
    // address and port 5060 passes, while one from the same address and port 40000 does not.
    return peer.transport == config.transport.name() && peer.port == proxyPort &&
           proxyAddresses.contains(QString::fromLatin1(peer.host));
}

// An error of a client transaction ends that one request with 503; an error from another source
// concerns the connection itself and is reported as a transport change.
void SipStack::Private::processIoError(void* context, const belle_sip_io_error_event_t* event)
{
    Private* self = static_cast<Private*>(context);
    belle_sip_object_t* source = belle_sip_io_error_event_get_source(event);
    if (BELLE_SIP_OBJECT_IS_INSTANCE_OF(source, belle_sip_client_transaction_t)) {
        const quint64 id = idOf(BELLE_SIP_TRANSACTION(source));
        if (id)
            self->complete(id, 503, "Transport error");
        return;
    }
    self->markTransport(false);
}

// Handles one incoming request in a fixed order: work out its source, repeat an earlier answer if
// there is one, refuse what the tap marked, let the hooks decide, and only then give the default
// answer.
void SipStack::Private::processRequest(void* context, const belle_sip_request_event_t* event)
{
    Private* self = static_cast<Private*>(context);
    belle_sip_request_t* request = belle_sip_request_event_get_request(event);
    const char* method = belle_sip_request_get_method(request);
    // An ACK is never answered in SIP, so it must not reach the hooks or the 501 at the end.
    if (std::strcmp(method, "ACK") == 0)
        return;
    self->markTransport(true);
    if (self->config.trafficObserver)
        self->config.trafficObserver(false, true,
                                     [request] { return sipstack::messageText(BELLE_SIP_MESSAGE(request)); });
    auto data = std::make_unique<SipIncomingRequest::Private>();
    data->trafficObserver = &self->config.trafficObserver;
    data->provider = self->provider;
    data->request = request;
    data->userAgentHeader = self->userAgentHeader;
    SipChannelTap::Peer peer;
    // When the tap knows no peer, the source fields stay unset and the Via is left alone.
    if (SipChannelTap::peerOf(BELLE_SIP_MESSAGE(request), &peer)) {
        data->sourceHost = peer.host;
        data->sourcePort = peer.port;
        data->throughProxy = self->throughProxy(peer);
        // The answer goes back where the request came from: belle-sip keeps
        // a "received" or "rport" the sender wrote when it matches the Via's
        // own host or port, and would answer wherever the sender chose.
        belle_sip_header_via_t* via =
            belle_sip_message_get_header_by_type(BELLE_SIP_MESSAGE(request), belle_sip_header_via_t);
        // Overwriting both values with those of the socket makes them the answer's destination,
        // for a later repeat of the answer too.
        if (via && !peer.host.isEmpty() && peer.port > 0) {
            belle_sip_header_via_set_received(via, peer.host.constData());
            belle_sip_header_via_set_rport(via, peer.port);
        }
    }
    // Only the proxy authenticates a From, so a matching Call-ID from elsewhere does not count as
    // an echo.
    data->echoesOwnMessage = data->throughProxy && self->echoesOwnMessage(request);
    // MESSAGE and NOTIFY, the traffic of a backlog, keep no transaction: the
    // stack remembers its answer instead, and a retransmission (which then
    // reaches it again) gets that answer without running the hooks again.
    const bool stateless = std::strcmp(method, "MESSAGE") == 0 || std::strcmp(method, "NOTIFY") == 0;
    if (stateless && data->provider) {
        // The clock starts with the first such request and only measures elapsed time, so changes
        // of the system time do not affect how old a remembered answer is.
        if (!self->answeredClock.isValid())
            self->answeredClock.start();
        data->answered = &self->answered;
        data->nowMs = self->answeredClock.elapsed();
    }
    SipIncomingRequest incoming(std::move(data));
    // This comes before the refusal and the hooks, so a retransmission has no second effect, such
    // as showing a message twice.
    if (incoming.answerAsBefore())
        return;
    // Its body was beyond anything the service sends, or of a kind the
    // program never sends, and was not kept.
    if (peer.refusal) {
        incoming.respond(peer.refusal);
        return;
    }
    // The hooks run in ascending priority, and the first that answers ends the handling: later
    // hooks and the listener do not see the request.
    for (const auto& hook : self->hooks) {
        hook.second->onIncomingRequest(incoming);
        if (incoming.isAnswered())
            return;
    }
    if (std::strcmp(method, "MESSAGE") == 0) {
        // The 200 goes out before the listener is called, so a slow listener does not make the
        // sender retransmit. It also means the listener can no longer refuse the message; that is
        // for the hooks.
        incoming.respond(200);
        if (self->listener)
            self->listener->onIncomingMessage(incoming);
    } else if (std::strcmp(method, "OPTIONS") == 0) {
        incoming.respond(200, QByteArray(), {{"Allow", self->allow}});
    } else {
        incoming.respond(501);
    }
}

// Follows a request to its end: provisional answers are only observed, the first 401 or 407 may be
// answered with credentials, and anything else completes the request with the status received.
void SipStack::Private::processResponse(void* context, const belle_sip_response_event_t* event)
{
    Private* self = static_cast<Private*>(context);
    belle_sip_client_transaction_t* transaction = belle_sip_response_event_get_client_transaction(event);
    if (!transaction)
        return;
    const quint64 id = idOf(BELLE_SIP_TRANSACTION(transaction));
    const auto found = self->outgoing.find(id);
    // Transactions without a record here, such as one that has been completed already, are left
    // alone.
    if (!id || found == self->outgoing.end())
        return;
    belle_sip_response_t* response = belle_sip_response_event_get_response(event);
    const int status = belle_sip_response_get_status_code(response);
    if (self->config.trafficObserver)
        self->config.trafficObserver(false, false,
                                     [response] { return sipstack::messageText(BELLE_SIP_MESSAGE(response)); });
    if (status < 200)
        return;
    self->markTransport(true);
    // Only one challenge is answered per request. If the repeat is challenged again, that second
    // 401 falls through and becomes the result, so wrong credentials cannot cause an endless
    // exchange.
    if ((status == 401 || status == 407) && !found->second.challengeAnswered) {
        found->second.challengeAnswered = true;
        // The proxy's challenge and a peer's answer both come from the
        // proxy: belle-sip keeps and answers only a challenge the proxy
        // would send, anything else ends the request as it came.
        const QByteArray problem = self->challengeProblem(response);
        if (!problem.isEmpty()) {
            QLOG_WARN() << "Not answering the challenge of a" << status << "to"
                        << found->second.request.method << found->second.request.callId << ":" << problem;
            self->complete(id, status, QByteArray(belle_sip_response_get_reason_phrase(response)));
            return;
        }
        belle_sip_list_t* authInfos = nullptr;
        belle_sip_request_t* retry =
            belle_sip_client_transaction_create_authenticated_request(transaction, &authInfos, nullptr);
        // belle-sip lists every challenge here, answered or not; whether the
        // new request carries credentials is what counts.
        belle_sip_list_free_with_data(authInfos, (void (*)(void*))belle_sip_auth_event_destroy);
        // A repeat without credentials would only be challenged again, so it is not sent. In that
        // case the request completes below with the challenge's own status.
        const bool resent = retry && hasAuthorization(retry) && self->sendTracked(retry, id);
        // A challenged MESSAGE means the server's view of this client may
        // be stale: the registration is refreshed too, whether or not the
        // resend went out.
        if (found->second.request.method == "MESSAGE" && self->registration) {
            QString problem;
            if (!self->registration->renew(&problem))
                belle_sip_warning("Cannot refresh the registration after a challenged MESSAGE: %s",
                                  problem.toUtf8().constData());
        }
        if (resent)
            return;
    }
    self->complete(id, status, QByteArray(belle_sip_response_get_reason_phrase(response)));
}

// Returns why a challenge must not be answered, or an empty text when it may be. It compares two
// views of the response, the headers belle-sip would answer and the headers actually read, and
// demands that they agree.
QByteArray SipStack::Private::challengeProblem(belle_sip_response_t* response) const
{
    belle_sip_message_t* message = BELLE_SIP_MESSAGE(response);
    // What belle-sip answers: every challenge it filed under either name,
    // each of which it takes for a parsed challenge.
    int filed = 0;
    for (const char* name : {BELLE_SIP_WWW_AUTHENTICATE, BELLE_SIP_PROXY_AUTHENTICATE}) {
        for (const belle_sip_list_t* item = belle_sip_message_get_headers(message, name); item; item = item->next) {
            // belle-sip would use the header as a parsed challenge whatever its real type, so the
            // type is checked before that can happen.
            if (!BELLE_SIP_OBJECT_IS_INSTANCE_OF(item->data, belle_sip_header_www_authenticate_t))
                return "a challenge that is not one";
            ++filed;
        }
    }
    // And every header of either name in any spelling, as belle-sip read it.
    int read = 0;
    for (const auto& header : sipstack::headersOf(message)) {
        const QByteArray name = SipHeaderMap::spelling(header.first);
        if (name != "WWW-Authenticate" && name != "Proxy-Authenticate")
            continue;
        ++read;
        const QByteArray problem = SipHeaderMap::challengeProblem(header.second, account.realm);
        if (!problem.isEmpty())
            return problem;
    }
    // Two headers read but only one filed, for instance, means one escaped the form belle-sip
    // answers, and the whole response is left unanswered. A 401 with no challenge at all ends here
    // too.
    if (read == 0 || filed != read)
        return "no challenge";
    return QByteArray();
}

// A time-out is reported as 408, like the status a server would send. If the request was completed
// earlier, complete ignores it.
void SipStack::Private::processTimeout(void* context, const belle_sip_timeout_event_t* event)
{
    Private* self = static_cast<Private*>(context);
    belle_sip_client_transaction_t* transaction = belle_sip_timeout_event_get_client_transaction(event);
    if (transaction) {
        const quint64 id = idOf(BELLE_SIP_TRANSACTION(transaction));
        if (id)
            self->complete(id, 408, "Request Timeout");
    }
}

// belle-sip calls this when it needs credentials for a realm. Leaving the event untouched supplies
// none, so the repeated request lacks its authorization header and processResponse reports the
// challenge.
void SipStack::Private::processAuth(void* context, belle_sip_auth_event_t* event)
{
    Private* self = static_cast<Private*>(context);
    // Digest is the only mode answered; requests for a client certificate, for example, get
    // nothing.
    if (!self->registration || belle_sip_auth_event_get_mode(event) != BELLE_SIP_AUTH_MODE_HTTP_DIGEST)
        return;
    const char* realm = belle_sip_auth_event_get_realm(event);
    // Credentials go only to the realm they belong to.
    if (!self->account.realm.isEmpty() && (!realm || self->account.realm != realm))
        return;
    belle_sip_auth_event_set_username(event, self->account.username.constData());
    belle_sip_auth_event_set_passwd(event, self->account.password.constData());
}

SipStack::SipStack(SipStackListener* listener) : d(std::make_unique<Private>(listener)) {}

SipStack::~SipStack()
{
    stop();
}

void SipStack::addRequestHook(int priority, SipRequestHook* hook)
{
    // The worker walks the hooks without a lock, so the list may change only while the loop is
    // stopped. The hook is kept as a bare pointer and must outlive the running stack.
    Q_ASSERT(!d->loop.isRunning());
    auto position =
        std::upper_bound(d->hooks.begin(), d->hooks.end(), priority,
                         [](int p, const std::pair<int, SipRequestHook*>& e) { return p < e.first; });
    d->hooks.insert(position, std::make_pair(priority, hook));
}

// Starts the worker and builds the stack on it. The configuration and the Allow text are stored
// first because setUp reads the configuration from the worker.
bool SipStack::start(const SipStackConfig& config, QString* error)
{
    if (d->loop.isRunning()) {
        if (error)
            *error = QStringLiteral("The stack runs already");
        return false;
    }
    d->config = config;
    d->allow = joined(config.allowedMethods);
    QString problem;
    // setUp writes into the local problem, so this depends on the loop's start returning only when
    // setUp is done.
    const bool ok =
        d->loop.start([this, &problem](belle_sip_stack_t* stack) { return d->setUp(stack, &problem); },
                      [this] { d->tearDown(); });
    if (!ok && error)
        *error = problem.isEmpty() ? QStringLiteral("Cannot start the SIP stack") : problem;
    return ok;
}

bool SipStack::isRunning() const
{
    return d->loop.isRunning();
}

bool SipStack::addAccount(const SipAccountConfig& account, QString* error)
{
    bool ok = false;
    // This text is what remains when the loop does not run the function at all; otherwise the call
    // replaces it with its own reason.
    QString problem = QStringLiteral("The stack does not run");
    d->loop.call([&] { ok = d->addAccount(account, &problem); });
    if (!ok && error)
        *error = problem;
    return ok;
}

bool SipStack::hasAccount() const
{
    std::lock_guard<std::mutex> lock(d->infoMutex);
    return d->info.hasAccount;
}

// Renews or ends the registration on the worker. With joined given, a renewal may attach itself to
// a REGISTER already under way instead of sending another; without it a renewal always sends.
bool SipStack::setRegistration(bool renew, QString* error, bool* joined)
{
    bool ok = false;
    if (joined)
        *joined = false;
    QString problem = QStringLiteral("The stack does not run");
    d->loop.call([&] {
        if (!d->registration) {
            problem = QStringLiteral("No account");
            return;
        }
        // The mark left by closeConnections is used up by the next call of either kind, so it
        // spares one REGISTER at most.
        const bool sentOnClose = std::exchange(d->registeredOnClose, false);
        if (!renew) {
            ok = d->registration->unregister(&problem);
            return;
        }
        // After closeConnections has registered again, a renewal with joined set returns true and
        // sends nothing. While an un-REGISTER is running there is nothing to join, so a new
        // REGISTER goes out.
        if (joined && !d->registration->isUnregistering() && (d->registration->isPending() || sentOnClose)) {
            *joined = true;
            ok = true;
            return;
        }
        ok = d->registration->renew(&problem);
    });
    if (!ok && error)
        *error = problem;
    return ok;
}

SipRegistrationInfo SipStack::registrationInfo() const
{
    std::lock_guard<std::mutex> lock(d->infoMutex);
    return d->info;
}

// True means only that the worker has the request. Whether it could be built and sent is told
// later through onRequestCompleted, with the status notSent when it could not. The request is
// copied, so the caller may change its own at once.
bool SipStack::sendRequest(const SipOutgoingRequest& request, QString* error)
{
    // Building and handing over a request takes the worker a while (URIs,
    // headers, a TLS write): the caller, often the GUI thread, does not wait.
    const bool posted = d->loop.post([this, request] {
        QString problem;
        if (!d->send(request, &problem))
            d->reportNotSent(request, problem);
    });
    if (!posted && error)
        *error = QStringLiteral("The stack does not run");
    return posted;
}

int SipStack::sendKeepAlive()
{
    // The result stays -1 when the stack does not run, which sets it apart from 0, a running stack
    // without connections.
    int connections = -1;
    d->loop.call([&] {
        connections = belle_sip_listening_point_get_channel_count(d->listeningPoint);
        belle_sip_listening_point_send_keep_alive(d->listeningPoint);
    });
    return connections;
}

quint64 SipStack::messagesPrinted()
{
    return sipstack::printedMessages.load();
}

bool SipStack::post(std::function<void()> function)
{
    return d->loop.isRunning() && d->loop.post(std::move(function));
}

quint64 SipStack::serverTransactionsMade()
{
    return sipstack::serverTransactionsMade.load();
}

void SipStack::setLogLevel(int level)
{
    // The level belongs to the worker's log, so it is set on that thread. Values are clamped to 0
    // to 4: 9 becomes 4 and -3 becomes 0. The stored configuration does not change.
    d->loop.post(
        [level] { SipStackLog::setThreadLevel(static_cast<SipStackLog::Level>(qBound(0, level, 4))); });
}

// Drops all connections, for instance after a change of network, and registers anew over a fresh
// one. Requests in flight on the closed connections may complete with 503.
void SipStack::closeConnections()
{
    d->loop.call([&] {
        // The registration goes before its connection: its refresher would
        // send the REGISTER again on the transport error, and the one that
        // follows the closing would be a second. One REGISTER goes, on a
        // new connection, in this same turn of the worker.
        const bool reRegister = d->registration && !d->registration->isUnregistering();
        if (reRegister)
            d->registration->abandon();
        // belle-sip reports the closing to its listeners before it returns.
        d->closingConnections = true;
        belle_sip_listening_point_clean_channels(d->listeningPoint);
        d->closingConnections = false;
        QString problem;
        // The mark tells setRegistration that a REGISTER has just gone out. It is false when there
        // was nothing to renew or the renewal failed.
        d->registeredOnClose = reRegister && d->registration->renew(&problem);
        if (reRegister && !d->registeredOnClose)
            belle_sip_warning("Cannot register again after closing the connections: %s",
                              problem.toUtf8().constData());
        d->publishInfo();
    });
}

// Looks a host up through belle-sip's resolver and blocks the caller for at most timeoutMs. The
// lookup needs the worker, so the caller should be another thread.
QStringList SipStack::resolve(const QByteArray& host, int timeoutMs)
{
    struct Lookup
    {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        QStringList addresses;
    };
    auto lookup = std::make_shared<Lookup>();
    const int family = d->config.transport.ipv6 ? AF_INET6 : AF_INET;
    // The callback may run inside the call or later on the worker; the
    // shared record outlives a caller that gave up waiting.
    auto* keep = new std::shared_ptr<Lookup>(lookup);
    const bool posted = d->loop.post([this, host, family, keep] {
        // The port merely fills the resolver's argument, since only the numeric addresses are
        // returned.
        belle_sip_stack_resolve_a(
            belle_sip_provider_get_sip_stack(d->provider), host.constData(), 5060, family,
            [](void* data, belle_sip_resolver_results_t* results) {
                auto* shared = static_cast<std::shared_ptr<Lookup>*>(data);
                Lookup& l = **shared;
                {
                    std::lock_guard<std::mutex> lock(l.mutex);
                    for (const struct addrinfo* ai =
                             results ? belle_sip_resolver_results_get_addrinfos(results) : nullptr;
                         ai; ai = ai->ai_next) {
                        const QString address = numericHost(ai->ai_addr, ai->ai_addrlen);
                        if (!address.isEmpty() && !l.addresses.contains(address))
                            l.addresses.append(address);
                    }
                    // Set under the same lock as the addresses, so a waiter that sees it also sees
                    // the complete list.
                    l.finished = true;
                }
                l.done.notify_all();
                delete shared;
            },
            keep);
    });
    if (!posted) {
        // The callback will not run when the post failed, so its share is freed here.
        delete keep;
        return QStringList();
    }
    std::unique_lock<std::mutex> lock(lookup->mutex);
    // The predicate covers an answer that came before the wait began as well as spurious wake-ups.
    // On a time-out the list is still empty, the same as for a host that was not found.
    lookup->done.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return lookup->finished; });
    return lookup->addresses;
}

int SipStack::localPort() const
{
    std::lock_guard<std::mutex> lock(d->infoMutex);
    return d->port;
}

bool SipStack::isWorkerThread() const
{
    return d->loop.isWorkerThread();
}

// Ends the stack in order: wait for requests, un-register, wait for that, stop the loop. A second
// call, as from the destructor after an explicit stop, does nothing.
void SipStack::stop(int shutdownTimeoutMs)
{
    if (!d->loop.isRunning())
        return;
    // One deadline covers both waits: with 2000 ms, requests that take 1500 leave 500 for the
    // un-REGISTER. The loop is stopped in either case.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(shutdownTimeoutMs);
    auto waitWhile = [&](const std::function<bool()>& busy) {
        for (;;) {
            bool stillBusy = false;
            // The condition reads state that belongs to the worker, so it is evaluated there. It
            // is checked at least once, even with a time limit of 0, and the worker is free to
            // handle answers during the sleep between checks.
            d->loop.call([&] { stillBusy = busy(); });
            if (!stillBusy || std::chrono::steady_clock::now() >= deadline)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    // Requests in flight (a LOGOUT, say) end first, then the account
    // un-registers, all while the loop still runs; then everything is
    // released on the worker.
    waitWhile([&] { return !d->outgoing.empty(); });
    d->loop.call([&] {
        // Only an account the registrar holds as registered needs this, and one already on its way
        // out must not be sent a second un-REGISTER.
        if (d->registration && d->registration->info().isRegistered() && !d->registration->isUnregistering())
            d->registration->unregister(nullptr);
    });
    // Only an un-REGISTER is worth waiting for; a REGISTER still unanswered
    // is abandoned.
    waitWhile([&] {
        return d->registration && d->registration->isUnregistering() && d->registration->isPending();
    });
    d->loop.stop();
}
