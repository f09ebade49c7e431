#include "sip/SipChannelTap.h"

#include "qslog/QsLog.h"
#include "sip/SipHeaderMap.h"
#include "sip/SipIncomingRequestPrivate.h"

#include <QDateTime>

#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

// What belle-sip 5.1 exports without installing its declaration: the
// channel, its listener interface (its methods in this order) and the calls
// the tap needs of them.
extern "C" {
typedef struct belle_sip_channel belle_sip_channel_t;
typedef struct kivo_channel_listener belle_sip_channel_listener_t;

struct ChannelListenerMethods
{
    belle_sip_interface_desc_t desc;
    void (*on_state_changed)(belle_sip_channel_listener_t* listener, belle_sip_channel_t* channel, int state);
    void (*on_message_headers)(belle_sip_channel_listener_t* listener, belle_sip_channel_t* channel,
                               belle_sip_message_t* message);
    void (*on_message)(belle_sip_channel_listener_t* listener, belle_sip_channel_t* channel,
                       belle_sip_message_t* message);
    void (*on_sending)(belle_sip_channel_listener_t* listener, belle_sip_channel_t* channel,
                       belle_sip_message_t* message);
    int (*on_auth_requested)(belle_sip_channel_listener_t* listener, belle_sip_channel_t* channel,
                             const char* distinguishedName);
};

void belle_sip_listening_point_set_channel_listener(belle_sip_listening_point_t* lp,
                                                     belle_sip_channel_listener_t* listener);
const struct addrinfo* belle_sip_channel_get_peer(belle_sip_channel_t* channel);
const char* belle_sip_channel_get_transport_name(const belle_sip_channel_t* channel);
void* belle_sip_object_get_interface_methods(belle_sip_object_t* object, belle_sip_interface_id_t id);
belle_sip_client_transaction_t* belle_sip_provider_find_matching_client_transaction(belle_sip_provider_t* provider,
                                                                                   belle_sip_response_t* response);
void belle_sip_channel_force_close(belle_sip_channel_t* channel);
belle_sip_channel_t* _belle_sip_listening_point_get_channel(belle_sip_listening_point_t* lp,
                                                            const belle_sip_hop_t* hop,
                                                            const struct addrinfo* address);
void belle_sip_listening_point_remove_channel(belle_sip_listening_point_t* lp, belle_sip_channel_t* channel);
belle_sip_channel_t* belle_sip_channel_new_udp(belle_sip_stack_t* stack, int sock, const char* bindip, int localport,
                                               const char* dest, int port, int no_srv);
belle_sip_object_vptr_t* belle_sip_channel_t_vptr_get(void);
}

// belle-sip 5.1.64's class of a channel (channel.h, not installed): the
// object class, then the transport's name, whether it is reliable and its
// methods in this order. The UDP channel's class adds nothing to it.
struct BelleSipChannelClass
{
    belle_sip_object_vptr_t base;
    const char* transport;
    int reliable;
    int (*connect)(belle_sip_channel_t* channel, const struct addrinfo* address);
    int (*channel_send)(belle_sip_channel_t* channel, const void* buffer, size_t length);
    int (*channel_recv)(belle_sip_channel_t* channel, void* buffer, size_t length);
    void (*close)(belle_sip_channel_t* channel);
};

// How belle-sip 5.1 keeps an object's weak references. Each channel of the
// listening point keeps one on the tap, its listener, with the channel as
// its user pointer: the tap's way to every channel, those that never
// delivered a message included.
struct BelleSipWeakRef
{
    BelleSipWeakRef* next;
    belle_sip_object_destroy_notify_t notify;
    void* userpointer;
};

namespace {

const char kPeerKey[] = "kivo-channel-peer";
const char kProxyChannelKey[] = "kivo-proxy-channel";
// On a channel being closed, and on a message whose body was not kept.
const char kClosingKey[] = "kivo-channel-closing";
const char kBodyRefusedKey[] = "kivo-body-refused";
// On a message refused before it is read: the status, as a pointer.
const char kRefusalKey[] = "kivo-refusal";
// On a channel that delivered a whole message.
const char kDeliveredKey[] = "kivo-channel-delivered";
// On a UDP channel a sweep found to be a stranger's.
const char kStrangerSeenKey[] = "kivo-stranger-seen";
// On a channel whose last datagram the screen refused: the status, as a
// pointer, for the message belle-sip reads of it.
const char kScreenedKey[] = "kivo-datagram-refused";

// The version whose layout the receive screen was written against.
const char kCheckedVersion[] = "5.1.64";

// How often the channels that delivered nothing are looked at: a datagram
// that is no SIP message still makes belle-sip keep a channel for its sender.
const int kSweepIntervalMs = 500;
// Closings of strangers' channels are logged at most this often; a flood
// would fill the log.
const qint64 kCloseLogIntervalMs = 1000;

// A type id outside belle-sip's own ranges (they count from 1 and 2).
const belle_sip_type_id_t kTapTypeId = 0x4b560001;

QByteArray numericHost(const struct addrinfo* address)
{
    if (!address || !address->ai_addr)
        return QByteArray();
    return SipChannelTap::numericHost(address->ai_addr, address->ai_addrlen);
}

int portOf(const struct addrinfo* address)
{
    if (!address || !address->ai_addr)
        return 0;
    if (address->ai_addr->sa_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(address->ai_addr)->sin_port);
    if (address->ai_addr->sa_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(address->ai_addr)->sin6_port);
    return 0;
}

QByteArray cseqMethod(belle_sip_message_t* message)
{
    belle_sip_header_cseq_t* cseq = belle_sip_message_get_header_by_type(message, belle_sip_header_cseq_t);
    return cseq ? QByteArray(belle_sip_header_cseq_get_method(cseq)) : QByteArray();
}

void deletePeer(void* data)
{
    delete static_cast<SipChannelTap::Peer*>(data);
}

SipChannelTap::Peer peerOfChannel(belle_sip_channel_t* channel)
{
    const struct addrinfo* address = belle_sip_channel_get_peer(channel);
    SipChannelTap::Peer peer;
    peer.transport = QByteArray(belle_sip_channel_get_transport_name(channel)).toUpper();
    peer.host = numericHost(address);
    peer.port = portOf(address);
    peer.proxyChannel = belle_sip_object_data_get(BELLE_SIP_OBJECT(channel), kProxyChannelKey) != nullptr;
    return peer;
}

// The body goes by without a byte of it kept.
void discardChunk(belle_sip_user_body_handler_t*, belle_sip_message_t*, void*, size_t, uint8_t*, size_t) {}

void markRefused(belle_sip_message_t* message, int status)
{
    belle_sip_object_data_set(BELLE_SIP_OBJECT(message), kRefusalKey,
                              reinterpret_cast<void*>(static_cast<quintptr>(status)), nullptr);
}

int refusalMarked(belle_sip_message_t* message)
{
    return static_cast<int>(
        reinterpret_cast<quintptr>(belle_sip_object_data_get(BELLE_SIP_OBJECT(message), kRefusalKey)));
}

qint64 contentLength(belle_sip_message_t* message)
{
    belle_sip_header_content_length_t* length =
        belle_sip_message_get_header_by_type(message, belle_sip_header_content_length_t);
    return length ? qint64(belle_sip_header_content_length_get_content_length(length)) : 0;
}

// The UDP channel's own receive method, before the screen took its place.
int (*udpReceive)(belle_sip_channel_t* channel, void* buffer, size_t length) = nullptr;

// Refusals of datagrams are logged at most this often.
std::atomic<qint64> lastScreenLogMs{0};

// In place of the UDP channel's receive: each datagram is screened before
// belle-sip's parser reads any of it.
int screenedReceive(belle_sip_channel_t* channel, void* buffer, size_t length)
{
    const int received = udpReceive(channel, buffer, length);
    if (received <= 0)
        return received;
    QByteArray readable;
    QByteArray why;
    const int status =
        SipChannelTap::screenDatagram(QByteArray::fromRawData(static_cast<const char*>(buffer), received),
                                      &readable, &why);
    if (status == 0)
        return received;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (now - lastScreenLogMs.exchange(now) >= kCloseLogIntervalMs) {
        const struct addrinfo* peer = belle_sip_channel_get_peer(channel);
        QLOG_WARN() << "Refusing a SIP datagram of" << received << "bytes from" << numericHost(peer)
                    << portOf(peer) << ":" << why;
    }
    // Nothing to answer, or no room for the head (never more than the
    // datagram and a Content-Length): read as if nothing came.
    if (status < 0 || readable.size() >= static_cast<int>(length))
        return -EWOULDBLOCK;
    std::memcpy(buffer, readable.constData(), static_cast<size_t>(readable.size()));
    belle_sip_object_data_set(BELLE_SIP_OBJECT(channel), kScreenedKey,
                              reinterpret_cast<void*>(static_cast<quintptr>(status)), nullptr);
    return readable.size();
}

// Puts the screen in the place of the UDP channel's receive method, once a
// process: the class is belle-sip's, shared by every stack.
bool installScreen(belle_sip_stack_t* stack, QString* error)
{
    static std::mutex mutex;
    static QByteArray problem;
    static bool done = false;
    std::lock_guard<std::mutex> lock(mutex);
    if (!done) {
        done = true;
        // A channel made only to reach its class: no socket, never used, and
        // made owned (a channel is not made unowned): released below.
        belle_sip_channel_t* probe = belle_sip_channel_new_udp(stack, -1, "127.0.0.1", 0, "127.0.0.1", 9, 1);
        auto* udpClass = reinterpret_cast<BelleSipChannelClass*>(BELLE_SIP_OBJECT(probe)->vptr);
        problem = SipChannelTap::receiveScreenProblem(belle_sip_version_to_string(), udpClass);
        if (problem.isEmpty()) {
            udpReceive = udpClass->channel_recv;
            udpClass->channel_recv = &screenedReceive;
        }
        belle_sip_object_unref(probe);
    }
    if (problem.isEmpty())
        return true;
    *error = QStringLiteral("Not starting SIP: the SIP stack underneath is not the one its datagram screen was made "
                            "for (%1)")
                 .arg(QString::fromLatin1(problem));
    QLOG_ERROR() << *error;
    return false;
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t';
}

} // namespace

int SipChannelTap::refusalOf(belle_sip_message_t* message)
{
    const int refusal = SipHeaderMap::bodyRefusal(sipstack::headersOf(message));
    if (refusal)
        return refusal;
    belle_sip_header_content_type_t* type =
        belle_sip_message_get_header_by_type(message, belle_sip_header_content_type_t);
    const char* media = type ? belle_sip_header_content_type_get_type(type) : nullptr;
    if (media && qstricmp(media, "multipart") == 0)
        return 415;
    return 0;
}

const char* SipChannelTap::checkedVersion()
{
    return kCheckedVersion;
}

QByteArray SipChannelTap::receiveScreenProblem(const char* version, const void* udpChannelClass)
{
    if (!version || std::strcmp(version, kCheckedVersion) != 0)
        return "belle-sip " + QByteArray(version ? version : "(unknown)") + ", not " + kCheckedVersion;
    const auto* udpClass = static_cast<const BelleSipChannelClass*>(udpChannelClass);
    if (!udpClass || !udpClass->base.type_name ||
        std::strcmp(udpClass->base.type_name, "belle_sip_udp_channel_t") != 0)
        return "no UDP channel class";
    if (udpClass->base.get_parent != reinterpret_cast<belle_sip_object_get_vptr_t>(&belle_sip_channel_t_vptr_get))
        return "a UDP channel class of another parent";
    if (!udpClass->transport || std::strcmp(udpClass->transport, "UDP") != 0 || udpClass->reliable != 0 ||
        !udpClass->channel_recv || !udpClass->channel_send || !udpClass->connect)
        return "a UDP channel class of another layout";
    return QByteArray();
}

int SipChannelTap::screenDatagram(const QByteArray& datagram, QByteArray* readable, QByteArray* why)
{
    const char* data = datagram.constData();
    const int size = datagram.size();
    // Keep-alives, and the line breaks belle-sip skips before a message.
    int start = 0;
    while (start < size && (data[start] == '\r' || data[start] == '\n'))
        ++start;
    if (start == size)
        return 0;
    const int headEnd = datagram.indexOf("\r\n\r\n", start);
    const QByteArray head = datagram.mid(start, (headEnd < 0 ? size : headEnd) - start);
    const qint64 bodyBytes = headEnd < 0 ? 0 : size - (headEnd + 4);
    QList<QByteArray> lines = head.split('\n');
    for (QByteArray& line : lines)
        if (line.endsWith('\r'))
            line.chop(1);

    QByteArray problem;
    if (headEnd < 0)
        problem = "no end of its headers";
    else if (head.contains('\0'))
        problem = "a NUL in its headers";
    // Each line as belle-sip is given it on a refusal, without NUL or a bare
    // carriage return, read as such here too: what is refused reads the
    // same when screened again.
    for (QByteArray& line : lines) {
        if (line.contains('\r') && problem.isEmpty())
            problem = "a bare line break in its headers";
        line.replace('\0', "");
        line.replace('\r', ' ');
    }
    // The header lines, a folded one joined to the one it continues.
    QList<QByteArray> headers;
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines.at(i);
        if (!line.isEmpty() && isSpace(line.at(0)) && !headers.isEmpty()) {
            if (problem.isEmpty())
                problem = "a folded header";
            headers.last() += ' ' + line.trimmed();
            continue;
        }
        if (line.indexOf(':') <= 0) {
            if (problem.isEmpty())
                problem = "a line that is no header";
            continue;
        }
        headers.append(line);
    }
    // The length belle-sip reads the body by, in any spelling, against what
    // the datagram holds: one message a datagram, whole.
    QByteArray length;
    for (const QByteArray& header : headers) {
        const int colon = header.indexOf(':');
        if (SipHeaderMap::spelling(header.left(colon)) != "Content-Length")
            continue;
        const QByteArray value = header.mid(colon + 1).trimmed();
        bool digits = !value.isEmpty() && value.size() <= 9;
        for (const char c : value)
            digits = digits && c >= '0' && c <= '9';
        if (problem.isEmpty() && (!digits || (!length.isNull() && value != length)))
            problem = "a length that does not read";
        length = value;
    }
    if (problem.isEmpty()) {
        const qint64 declared = length.toLongLong();
        if (declared < bodyBytes)
            problem = "bytes after its end (a second message, or more than its length)";
        else if (declared > bodyBytes)
            problem = "a body shorter than its length";
    }
    if (problem.isEmpty())
        return 0;
    *why = problem;

    // What belle-sip reads instead: enough to answer it, no body.
    const QByteArray startLine = lines.value(0);
    if (!startLine.startsWith("SIP/2.0 ") && !startLine.endsWith(" SIP/2.0"))
        return -1;
    QByteArray text = startLine + "\r\n";
    for (const QByteArray& header : headers) {
        const int colon = header.indexOf(':');
        const QByteArray name = SipHeaderMap::spelling(header.left(colon));
        if (name == "Content-Length" || name == "Content-Type" || name == "Content-Encoding")
            continue;
        text += header + "\r\n";
    }
    *readable = text + "Content-Length: 0\r\n\r\n";
    return 400;
}

struct SipChannelTap::Object
{
    belle_sip_object_t base;
    SipChannelTap* tap;
};

// The listener methods the tap's belle-sip object offers its channels.
struct SipChannelTapMethods
{
    static SipChannelTap* tapOf(belle_sip_channel_listener_t* listener)
    {
        return reinterpret_cast<SipChannelTap::Object*>(listener)->tap;
    }

    // Null once the provider is gone: the channels that outlive it report
    // to nobody, as they did before the tap.
    static ChannelListenerMethods* provider(SipChannelTap* tap)
    {
        if (!tap->m_provider)
            return nullptr;
        return static_cast<ChannelListenerMethods*>(belle_sip_object_get_interface_methods(
            BELLE_SIP_OBJECT(tap->m_provider), BELLE_SIP_INTERFACE_ID(belle_sip_channel_listener_t)));
    }

    static belle_sip_channel_listener_t* providerListener(SipChannelTap* tap)
    {
        return reinterpret_cast<belle_sip_channel_listener_t*>(tap->m_provider);
    }

    // Hands the call on to the provider's own method of the interface.
    template <typename Method, typename... Args>
    static auto forward(SipChannelTap* tap, Method method, Args... args)
    {
        ChannelListenerMethods* methods = provider(tap);
        using Result = decltype((methods->*method)(providerListener(tap), args...));
        if (!methods || !(methods->*method))
            return Result();
        return (methods->*method)(providerListener(tap), args...);
    }

    static void onStateChanged(belle_sip_channel_listener_t* listener, belle_sip_channel_t* channel, int state)
    {
        // A channel the tap closes carries nothing of ours: its closing is
        // no transport failure of the provider's.
        if (belle_sip_object_data_get(BELLE_SIP_OBJECT(channel), kClosingKey))
            return;
        forward(tapOf(listener), &ChannelListenerMethods::on_state_changed, channel, state);
    }

    static bool isProxy(const SipChannelTap* tap, const SipChannelTap::Peer& peer)
    {
        return peer.proxyChannel || (tap->m_limits.isProxy && tap->m_limits.isProxy(peer));
    }

    // A connection or a UDP peer that is not the proxy's.
    static bool isStranger(const SipChannelTap* tap, const SipChannelTap::Peer& peer)
    {
        return !isProxy(tap, peer);
    }

    // Closed once the channel's current read is over: belle-sip is still
    // inside it when the tap hears of a message.
    static void closeLater(SipChannelTap* tap, belle_sip_channel_t* channel, const SipChannelTap::Peer& peer)
    {
        if (!tap->m_provider || belle_sip_object_data_get(BELLE_SIP_OBJECT(channel), kClosingKey))
            return;
        ++tap->m_closedSinceLog;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        if (tap->m_closedSinceLog == 1 || now - tap->m_lastCloseLogMs >= kCloseLogIntervalMs) {
            QLOG_WARN() << "Closed" << tap->m_closedSinceLog
                        << "SIP channel(s) that are not the proxy's, the last from:" << peer.transport
                        << peer.host << peer.port;
            tap->m_closedSinceLog = 0;
            tap->m_lastCloseLogMs = now;
        }
        SipChannelTap::closeChannel(
            belle_sip_stack_get_main_loop(belle_sip_provider_get_sip_stack(tap->m_provider)),
            tap->m_listeningPoint, BELLE_SIP_OBJECT(channel));
    }

    // Every UDP channel of the listening point that is not the proxy's goes,
    // whether it ever delivered a message or not. (Connections that say
    // nothing are the stream gate's to bound.) A channel goes once it was a
    // stranger's at two sweeps in a row: a channel of ours to the proxy has
    // no peer address until its name is resolved, and carried its first
    // request, which makes it the proxy's, long before the next sweep.
    static int sweep(void* data, unsigned int /*events*/)
    {
        auto* tap = static_cast<SipChannelTap*>(data);
        if (!tap->m_provider)
            return BELLE_SIP_CONTINUE;
        std::vector<belle_sip_channel_t*> strangers;
        for (auto* ref = reinterpret_cast<BelleSipWeakRef*>(BELLE_SIP_OBJECT(tap->m_object)->weak_refs); ref;
             ref = ref->next) {
            auto* object = static_cast<belle_sip_object_t*>(ref->userpointer);
            if (!object || !BELLE_SIP_OBJECT_IS_INSTANCE_OF(object, belle_sip_channel_t))
                continue;
            auto* channel = reinterpret_cast<belle_sip_channel_t*>(object);
            const SipChannelTap::Peer peer = peerOfChannel(channel);
            if (peer.transport != "UDP" || peer.host.isEmpty() || !isStranger(tap, peer))
                continue;
            if (belle_sip_object_data_get(object, kStrangerSeenKey))
                strangers.push_back(channel);
            else
                belle_sip_object_data_set(object, kStrangerSeenKey, object, nullptr);
        }
        for (belle_sip_channel_t* channel : strangers)
            closeLater(tap, channel, peerOfChannel(channel));
        return BELLE_SIP_CONTINUE;
    }

    // The headers of a message with a body, before its body is read:
    // belle-sip chooses a parser for the body right after, unless one was
    // set here, and one is set here for every body.
    static void onMessageHeaders(belle_sip_channel_listener_t* listener, belle_sip_channel_t* channel,
                                 belle_sip_message_t* message)
    {
        SipChannelTap* tap = tapOf(listener);
        const SipChannelTap::Peer peer = peerOfChannel(channel);
        const bool stranger = isStranger(tap, peer);
        const qint64 length = contentLength(message);
        const int refusal = stranger ? 0 : SipChannelTap::refusalOf(message);
        if (!stranger && length <= tap->m_limits.maxBodyBytes && !refusal) {
            // Kept in memory as it came; nothing of belle-sip's undoes an
            // encoding or splits parts of a body read this way.
            auto* memory = belle_sip_memory_body_handler_new(nullptr, nullptr);
            belle_sip_body_handler_set_size(BELLE_SIP_BODY_HANDLER(memory), static_cast<size_t>(length));
            belle_sip_message_set_body_handler(message, BELLE_SIP_BODY_HANDLER(memory));
            forward(tap, &ChannelListenerMethods::on_message_headers, channel, message);
            return;
        }
        if (refusal)
            QLOG_WARN() << "Not reading a SIP body the program never sends (" << refusal << "), of" << length
                        << "bytes from:" << peer.transport << peer.host << peer.port;
        else if (!stranger)
            QLOG_WARN() << "Not keeping a SIP body of" << length << "bytes, beyond" << tap->m_limits.maxBodyBytes
                        << "from:" << peer.transport << peer.host << peer.port;
        belle_sip_message_set_body_handler(
            message, BELLE_SIP_BODY_HANDLER(belle_sip_user_body_handler_new(
                         static_cast<size_t>(length), nullptr, nullptr, &discardChunk, nullptr, nullptr, nullptr)));
        belle_sip_object_data_set(BELLE_SIP_OBJECT(message), kBodyRefusedKey, message, nullptr);
        markRefused(message, refusal ? refusal : 413);
        if (stranger)
            closeLater(tap, channel, peer);
    }

    static void onMessage(belle_sip_channel_listener_t* listener, belle_sip_channel_t* channel,
                          belle_sip_message_t* message)
    {
        SipChannelTap* tap = tapOf(listener);
        belle_sip_object_data_set(BELLE_SIP_OBJECT(channel), kDeliveredKey, channel, nullptr);
        auto* peer = new SipChannelTap::Peer(peerOfChannel(channel));
        peer->bodyRefused = belle_sip_object_data_get(BELLE_SIP_OBJECT(message), kBodyRefusedKey) != nullptr;
        // A message without a body never reached the header hook; the same
        // rule holds for it.
        peer->refusal = refusalMarked(message);
        // A datagram the screen refused: what belle-sip read is its head.
        if (void* screened = belle_sip_object_data_get(BELLE_SIP_OBJECT(channel), kScreenedKey)) {
            // Emptied, not removed: belle-sip 5.1 keeps a removed entry's
            // link.
            belle_sip_object_data_set(BELLE_SIP_OBJECT(channel), kScreenedKey, nullptr, nullptr);
            peer->refusal = static_cast<int>(reinterpret_cast<quintptr>(screened));
        }
        if (!peer->refusal && !isStranger(tap, *peer))
            peer->refusal = SipChannelTap::refusalOf(message);
        belle_sip_object_data_set(BELLE_SIP_OBJECT(message), kPeerKey, peer, &deletePeer);
        // Nothing of a connection that is not the proxy's goes further.
        if (isStranger(tap, *peer)) {
            closeLater(tap, channel, *peer);
            return;
        }
        // An answer is the registrar's only when it answers a REGISTER of
        // ours: a forged one matches no transaction and is not logged as its.
        if (tap->m_observer && tap->m_provider && !belle_sip_message_is_request(message) &&
            cseqMethod(message) == "REGISTER" &&
            belle_sip_provider_find_matching_client_transaction(tap->m_provider, BELLE_SIP_RESPONSE(message)))
            tap->m_observer(false, false, [message] { return sipstack::messageText(message); });
        forward(tap, &ChannelListenerMethods::on_message, channel, message);
    }

    static void onSending(belle_sip_channel_listener_t* listener, belle_sip_channel_t* channel,
                          belle_sip_message_t* message)
    {
        SipChannelTap* tap = tapOf(listener);
        // The provider writes the Via and Contact the message leaves with.
        forward(tap, &ChannelListenerMethods::on_sending, channel, message);
        if (!belle_sip_message_is_request(message))
            return;
        // Every request of ours goes to the outbound proxy.
        belle_sip_object_data_set(BELLE_SIP_OBJECT(channel), kProxyChannelKey, channel, nullptr);
        if (tap->m_observer &&
            std::strcmp(belle_sip_request_get_method(BELLE_SIP_REQUEST(message)), "REGISTER") == 0)
            tap->m_observer(true, true, [message] { return sipstack::messageText(message); });
    }

    static int onAuthRequested(belle_sip_channel_listener_t* listener, belle_sip_channel_t* channel,
                               const char* distinguishedName)
    {
        return forward(tapOf(listener), &ChannelListenerMethods::on_auth_requested, channel, distinguishedName);
    }

    static void onProviderGone(void* data, belle_sip_object_t*)
    {
        static_cast<SipChannelTap*>(data)->m_provider = nullptr;
    }

    static ChannelListenerMethods methods;
    static belle_sip_interface_desc_t* interfaces[];
    static belle_sip_object_vptr_t vptr;

    static belle_sip_object_vptr_t* vptrOf() { return &vptr; }
};

ChannelListenerMethods SipChannelTapMethods::methods = {
    {BELLE_SIP_INTERFACE_ID(belle_sip_channel_listener_t), "belle_sip_channel_listener_t"},
    &SipChannelTapMethods::onStateChanged,
    &SipChannelTapMethods::onMessageHeaders,
    &SipChannelTapMethods::onMessage,
    &SipChannelTapMethods::onSending,
    &SipChannelTapMethods::onAuthRequested,
};

belle_sip_interface_desc_t* SipChannelTapMethods::interfaces[] = {&SipChannelTapMethods::methods.desc,
                                                                   nullptr};

belle_sip_object_vptr_t SipChannelTapMethods::vptr = {
    kTapTypeId,
    sizeof(SipChannelTap::Object),
    "kivo_sip_channel_tap_t",
    0, // owned by whoever creates it
    reinterpret_cast<belle_sip_object_get_vptr_t>(&belle_sip_object_t_vptr_get),
    SipChannelTapMethods::interfaces,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    0,
    0,
    0,
};

SipChannelTap* SipChannelTap::install(belle_sip_provider_t* provider, belle_sip_listening_point_t* listeningPoint,
                                      Observer registrationObserver, Limits limits, QString* error)
{
    if (!installScreen(belle_sip_provider_get_sip_stack(provider), error))
        return nullptr;
    auto* tap = new SipChannelTap;
    tap->m_provider = provider;
    tap->m_observer = std::move(registrationObserver);
    tap->m_limits = std::move(limits);
    tap->m_object = reinterpret_cast<Object*>(
        _belle_sip_object_new(sizeof(Object), SipChannelTapMethods::vptrOf()));
    tap->m_object->tap = tap;
    tap->m_listeningPoint = listeningPoint;
    belle_sip_object_weak_ref(provider, &SipChannelTapMethods::onProviderGone, tap);
    tap->m_loop = belle_sip_stack_get_main_loop(belle_sip_provider_get_sip_stack(provider));
    tap->m_sweepTimer = belle_sip_main_loop_create_timeout(tap->m_loop, &SipChannelTapMethods::sweep, tap,
                                                           kSweepIntervalMs, "strangers' channels");
    belle_sip_listening_point_set_channel_listener(
        listeningPoint, reinterpret_cast<belle_sip_channel_listener_t*>(tap->m_object));
    return tap;
}

void SipChannelTap::release(SipChannelTap* tap)
{
    if (!tap)
        return;
    if (tap->m_sweepTimer) {
        belle_sip_main_loop_remove_source(tap->m_loop, tap->m_sweepTimer);
        belle_sip_object_unref(tap->m_sweepTimer);
    }
    if (tap->m_provider)
        belle_sip_object_weak_unref(tap->m_provider, &SipChannelTapMethods::onProviderGone, tap);
    // Channels still alive drop the tap through their weak references.
    belle_sip_object_unref(tap->m_object);
    delete tap;
}

bool SipChannelTap::peerOf(belle_sip_message_t* message, Peer* peer)
{
    const auto* found = static_cast<const Peer*>(belle_sip_object_data_get(BELLE_SIP_OBJECT(message), kPeerKey));
    if (!found)
        return false;
    *peer = *found;
    return true;
}

bool SipChannelTap::deliveredMessage(belle_sip_object_t* channel)
{
    return belle_sip_object_data_get(channel, kDeliveredKey) != nullptr;
}

void SipChannelTap::closeChannel(belle_sip_main_loop_t* loop, belle_sip_listening_point_t* listeningPoint,
                                 belle_sip_object_t* channel)
{
    if (belle_sip_object_data_get(channel, kClosingKey))
        return;
    belle_sip_object_data_set(channel, kClosingKey, channel, nullptr);
    struct Closing
    {
        belle_sip_channel_t* channel;
        belle_sip_listening_point_t* listeningPoint;
    };
    belle_sip_object_ref(channel);
    belle_sip_object_ref(listeningPoint);
    belle_sip_main_loop_do_later(
        loop,
        [](void* data) {
            auto* closing = static_cast<Closing*>(data);
            belle_sip_channel_t* channel = closing->channel;
            // Still the listening point's and open (the connections may have
            // been closed all together meanwhile): closed, and let go of, so
            // that nothing of it stays behind.
            if (_belle_sip_listening_point_get_channel(closing->listeningPoint, nullptr,
                                                       belle_sip_channel_get_peer(channel)) == channel) {
                belle_sip_channel_force_close(channel);
                belle_sip_listening_point_remove_channel(closing->listeningPoint, channel);
            }
            belle_sip_object_unref(channel);
            belle_sip_object_unref(closing->listeningPoint);
            delete closing;
        },
        new Closing{reinterpret_cast<belle_sip_channel_t*>(channel), listeningPoint});
}

QByteArray SipChannelTap::numericHost(const struct sockaddr* address, socklen_t length)
{
    char host[NI_MAXHOST];
    if (!address || getnameinfo(address, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
        return QByteArray();
    QByteArray text(host);
    // An IPv4 peer of a dual-stack socket shows as a mapped IPv6 address.
    if (text.startsWith("::ffff:") && text.contains('.'))
        text = text.mid(7);
    return text;
}
