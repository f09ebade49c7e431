#pragma once

// The worker's state of a SipStack and its belle-sip callbacks, shared by
// SipStack.cpp's parts.

#include "sip/SipChannelTap.h"
#include "sip/SipIncomingRequestPrivate.h"
#include "sip/SipMainLoop.h"
#include "sip/SipRegistration.h"
#include "sip/SipRequestHook.h"
#include "sip/SipStack.h"
#include "sip/SipStackListener.h"
#include "sip/SipStreamGate.h"

#include <belle-sip/belle-sip.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QStringList>

#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class SipStack::Private
{
public:
    explicit Private(SipStackListener* l) : listener(l) {}

    // Set before start, read on the worker.
    SipStackListener* listener;
    std::vector<std::pair<int, SipRequestHook*>> hooks;
    SipStackConfig config;
    QByteArray allow;

    SipMainLoop loop;

    // Worker state.
    belle_sip_provider_t* provider = nullptr;
    belle_sip_listening_point_t* listeningPoint = nullptr;
    belle_sip_listener_t* sipListener = nullptr;
    SipChannelTap* tap = nullptr;
    SipStreamGate* gate = nullptr;
    belle_sip_source_t* keepAliveTimer = nullptr;
    std::unique_ptr<SipRegistration> registration;
    SipAccountConfig account;
    belle_sip_uri_t* proxyRoute = nullptr;
    QByteArray proxyHost;
    int proxyPort = 0;
    QStringList proxyAddresses;
    bool transportFailed = false;
    // Connections closed on purpose: their failures are no news.
    bool closingConnections = false;
    // The REGISTER that followed the closing went out: the registration the
    // closer asks for next joins it, answered or not.
    bool registeredOnClose = false;

    struct Outgoing
    {
        SipOutgoingRequest request;
        bool challengeAnswered = false;
        // Addressed to the account's own user: its other devices, and this
        // one, get it from the proxy.
        bool toOwnUser = false;
    };
    std::map<quint64, Outgoing> outgoing;
    quint64 nextOutgoingId = 1;

    // Worker only. Requests are built from URIs and a User-Agent parsed once
    // and cloned for each use: belle-sip's parser costs tens of microseconds
    // a URI, a cloned one a few.
    std::map<QByteArray, belle_sip_uri_t*> parsedUris;
    belle_sip_header_t* userAgentHeader = nullptr;
    QByteArray accountUser;
    QByteArray accountHost;
    belle_sip_uri_t* uriFor(const QByteArray& text);
    void forgetParsed();
    // MESSAGE and NOTIFY answered statelessly, for their retransmissions.
    SipAnsweredRequests answered;
    QElapsedTimer answeredClock;
    bool echoesOwnMessage(belle_sip_request_t* request) const;

    // Read from other threads.
    mutable std::mutex infoMutex;
    SipRegistrationInfo info;
    int port = 0;

    bool setUp(belle_sip_stack_t* stack, QString* error);
    void tearDown();

    bool addAccount(const SipAccountConfig& config, QString* error);
    void onRegistrationReport(const SipRegistrationReport& report);
    void publishInfo();
    bool send(const SipOutgoingRequest& request, QString* error);
    belle_sip_request_t* buildRequest(const SipOutgoingRequest& request, QString* error);
    bool sendTracked(belle_sip_request_t* request, quint64 id);
    void complete(quint64 id, int statusCode, const QByteArray& reason);
    // The final status of a request that never went out.
    void reportNotSent(const SipOutgoingRequest& request, const QString& problem);
    void setKeepAlive(int intervalMs);
    void markTransport(bool connected);
    bool throughProxy(const SipChannelTap::Peer& peer) const;
    void resolveProxy();
    bool openGate(belle_sip_stack_t* stack, const QByteArray& address, QString* error);

    // Why the challenges of an answer may not be answered; empty when they
    // may.
    QByteArray challengeProblem(belle_sip_response_t* response) const;

    static quint64 idOf(belle_sip_transaction_t* transaction)
    {
        return reinterpret_cast<quintptr>(belle_sip_transaction_get_application_data(transaction));
    }

    // belle-sip callbacks.
    static void processIoError(void* context, const belle_sip_io_error_event_t* event);
    static void processRequest(void* context, const belle_sip_request_event_t* event);
    static void processResponse(void* context, const belle_sip_response_event_t* event);
    static void processTimeout(void* context, const belle_sip_timeout_event_t* event);
    static void processAuth(void* context, belle_sip_auth_event_t* event);
    static int keepAliveTick(void* context, unsigned int events);
};
