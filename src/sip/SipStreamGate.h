#pragma once

#include <QByteArray>
#include <QString>

#include <belle-sip/belle-sip.h>

#include <functional>
#include <map>

// Accepts the connections of a TCP listening point in belle-sip's place, so
// that a connection costs a descriptor only while it may still prove to be
// the proxy's:
// - one from a host that is not the proxy's is closed as it is accepted,
//   before belle-sip sees it (the proxy answers over the connection this
//   client opened; whatever else connects is a stranger);
// - past the bound on connections held at once, every new one is closed
//   the same way;
// - one that has not delivered a whole message by the deadline is closed
//   (CRLF keep-alives make no message, so they buy no time); whether that
//   message makes it the proxy's is then the channel tap's to judge.
// The listening point must be made without a socket of its own
// (BELLE_SIP_LISTENING_POINT_DONT_BIND); the gate gives it its port.
// Worker thread only, like every belle-sip object.
class SipStreamGate
{
public:
    struct Rules
    {
        // Whether a numeric host is one of the proxy's addresses.
        std::function<bool(const QByteArray& host)> isProxyHost;
        // Connections from the proxy's hosts held at once.
        int maxConnections = 4;
        // Time a new connection has to deliver its first whole message.
        int firstMessageDeadlineMs = 1000;
    };

    // Listens on the address (numeric; "0.0.0.0" or "::" for every one) at
    // a free port. Null with the reason in *error when it cannot.
    static SipStreamGate* open(belle_sip_stack_t* stack, belle_sip_listening_point_t* listeningPoint,
                               const QByteArray& address, Rules rules, QString* error);
    // Stops listening; the connections it let in stay belle-sip's. Before the
    // listening point goes.
    static void close(SipStreamGate* gate);

    // The local address the system would send from toward a numeric host
    // (no packet leaves); empty when no route leads there.
    static QByteArray localAddressToward(const QByteArray& host);

    int port() const { return m_port; }
    // Connections let in and still open.
    int connectionCount() const { return static_cast<int>(m_channels.size()); }

private:
    SipStreamGate() = default;
    static int onReadable(void* data, unsigned int events);
    static int onDeadline(void* data, unsigned int events);
    static void onChannelGone(void* data, belle_sip_object_t* channel);
    bool acceptOne();
    void refuse(int socket, const QByteArray& host, const char* why);

    belle_sip_stack_t* m_stack = nullptr;
    belle_sip_listening_point_t* m_listeningPoint = nullptr;
    belle_sip_main_loop_t* m_loop = nullptr;
    Rules m_rules;
    int m_socket = -1;
    // Held back for the moment the process runs out of descriptors: closing
    // it lets one waiting connection be taken off the queue and closed, so a
    // full queue never keeps the loop spinning.
    int m_spare = -1;
    int m_port = 0;
    belle_sip_source_t* m_source = nullptr;
    // A connection let in, as its deadline's timer knows it.
    struct Connection
    {
        SipStreamGate* gate = nullptr;
        belle_sip_object_t* channel = nullptr;
        unsigned long timer = 0; // 0 once it fired
    };
    // Each connection let in; a map's entries stay where they are, so a
    // timer can hold one until the channel goes or the gate closes.
    std::map<belle_sip_object_t*, Connection> m_channels;
    qint64 m_lastRefusalLogMs = 0;
    int m_refusedSinceLog = 0;
};
