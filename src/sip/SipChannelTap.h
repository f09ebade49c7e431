#pragma once

#include "sip/SipStackConfig.h"

#include <QByteArray>

#include <belle-sip/belle-sip.h>

#include <sys/socket.h>

#include <functional>

// Stands between a listening point's channels (one per UDP peer, one per
// connection) and the provider: every channel reports to the tap, which
// hands everything on to the provider unchanged. On the way it
// - marks each incoming message with the channel it came on: the peer's
//   real address and port as the socket saw them, and whether the channel
//   is one that carried a request of ours (requests of ours go to the
//   outbound proxy only, so such a channel is the proxy's: the connection
//   this client opened to it, or the UDP peer that is the proxy);
// - shows the observer the messages of the registration, which belle-sip's
//   refresher sends and receives on its own (REGISTER, its challenges and
//   answers, refreshes and the un-REGISTER); an answer only once it matched
//   a REGISTER transaction of ours, so a forged one is never logged as the
//   registrar's.
// - keeps what a peer may make it hold bounded: a connection or a UDP peer
//   that is not the proxy's is closed on its first message, unanswered, its
//   body never kept, and the channel let go of (the proxy is the only peer
//   that may reach us, and it never opens a connection to us: it answers
//   over ours); a UDP peer that sends nothing belle-sip reads as a message
//   (any datagram makes a channel) goes within a second all the same; a body
//   beyond the largest the service sends is read past without being kept,
//   and the message marked (the stack answers a request so marked 413);
// - chooses how every body is read before belle-sip can: one the program
//   accepts into memory as it came, and one the header map refuses (an
//   encoded body, one of parts: SipHeaderMap::bodyRefusal, in any spelling)
//   read past unkept and the message marked 415, so that none of belle-sip's
//   own body parsers (inflating, splitting parts) ever sees a peer's body,
//   in a request or in an answer to one of ours.
// - screens every datagram before belle-sip reads it (screenDatagram): one
//   message a datagram, whole, with unfolded headers and no NUL; anything
//   else is handed to belle-sip as the head it needs to answer it, with no
//   body, and the message marked 400, rather than read two ways or dropped
//   without a word.
// What a request claims in its headers (Via "received" and "rport"
// included) has no part in it.
//
// belle-sip 5.1 keeps the channel listener interface out of its installed
// headers but exports it; the tap implements it through belle-sip's own
// object system. The datagram screen takes the place of the UDP channel's
// receive method in belle-sip's class of it, whose layout is not installed
// either: install() refuses (and the stack does not start) on any belle-sip
// but the one whose layout was read (receiveScreenProblem). Worker thread
// only.
class SipChannelTap
{
public:
    struct Peer
    {
        QByteArray transport; // "UDP", "TCP", "TLS"
        QByteArray host;      // numeric
        int port = 0;
        // The channel carried a request of ours: it is the proxy's.
        bool proxyChannel = false;
        // The body was not kept: beyond the bound, or of a kind refused.
        bool bodyRefused = false;
        // The status a request so marked is answered before anything reads
        // it (413 beyond the bound, 415 a body the program never sends);
        // 0 for a message that may be read.
        int refusal = 0;
    };

    struct Limits
    {
        // The largest body kept; a larger one is read past.
        qint64 maxBodyBytes = 1024 * 1024;
        // Whether a peer is the proxy (beyond a channel that carried a
        // request of ours, which always is).
        std::function<bool(const Peer&)> isProxy;
    };

    using Observer = SipStackConfig::TrafficObserver;

    // Takes the listening point's channels over from the provider it was
    // added to. The tap must outlive neither the provider nor the stack's
    // main loop; release() it after the provider.
    // Null, with the reason, when belle-sip is not the one the tap was made
    // for.
    static SipChannelTap* install(belle_sip_provider_t* provider, belle_sip_listening_point_t* listeningPoint,
                                  Observer registrationObserver, Limits limits, QString* error);
    static void release(SipChannelTap* tap);

    // Where a received message came from; false for a message no channel of
    // a tap delivered.
    static bool peerOf(belle_sip_message_t* message, Peer* peer);

    // Whether a whole message (not a keep-alive) came on the channel.
    static bool deliveredMessage(belle_sip_object_t* channel);
    // Closes the channel once the loop's current turn is over (belle-sip may
    // be inside its read) and takes it off the listening point, so that
    // nothing of it stays; once only, however often asked. Its closing is
    // not reported to the provider: nothing of ours went over it.
    static void closeChannel(belle_sip_main_loop_t* loop, belle_sip_listening_point_t* listeningPoint,
                             belle_sip_object_t* channel);
    // What one datagram is to the program before belle-sip reads it: 0, to
    // be read as it came (a whole message, or a keep-alive); 400, to be
    // refused, with `readable` the head belle-sip reads in its place (the
    // start line and every header, unfolded, without NUL and without a
    // body); -1, dropped (not even a start line to answer). `why` says what
    // was wrong.
    static int screenDatagram(const QByteArray& datagram, QByteArray* readable, QByteArray* why);
    // The status a message belle-sip read is refused with before its body
    // is read (SipHeaderMap::bodyRefusal over every header as belle-sip
    // filed it, and belle-sip's own reading of the media type), 0 when its
    // body may be read.
    static int refusalOf(belle_sip_message_t* message);
    // Why the datagram screen cannot take the place of belle-sip's receive
    // method: a version other than the one whose layout was read, or a class
    // of UDP channel (`udpChannelClass`, the vptr of one) of another layout;
    // empty when it can.
    static QByteArray receiveScreenProblem(const char* version, const void* udpChannelClass);
    // The belle-sip version the layout was read from.
    static const char* checkedVersion();

    // A socket address as numeric text, IPv4 unmapped from IPv6.
    static QByteArray numericHost(const struct sockaddr* address, socklen_t length);

private:
    SipChannelTap() = default;
    struct Object;
    Object* m_object = nullptr;
    belle_sip_provider_t* m_provider = nullptr;
    belle_sip_listening_point_t* m_listeningPoint = nullptr;
    belle_sip_main_loop_t* m_loop = nullptr;
    belle_sip_source_t* m_sweepTimer = nullptr;
    Observer m_observer;
    Limits m_limits;
    int m_closedSinceLog = 0;
    qint64 m_lastCloseLogMs = 0;

    friend struct SipChannelTapMethods;
};
