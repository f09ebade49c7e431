#include "sip/SipChannelTap.h"

#include "sip/SipIncomingRequestPrivate.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cstring>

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
}

namespace {

const char kPeerKey[] = "kivo-channel-peer";
const char kProxyChannelKey[] = "kivo-proxy-channel";

// A type id outside belle-sip's own ranges (they count from 1 and 2).
const belle_sip_type_id_t kTapTypeId = 0x4b560001;

QByteArray numericHost(const struct addrinfo* address)
{
    if (!address || !address->ai_addr)
        return QByteArray();
    char host[NI_MAXHOST];
    if (getnameinfo(address->ai_addr, address->ai_addrlen, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
        return QByteArray();
    QByteArray text(host);
    // An IPv4 peer of a dual-stack socket shows as a mapped IPv6 address.
    if (text.startsWith("::ffff:") && text.contains('.'))
        text = text.mid(7);
    return text;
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

} // namespace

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
        forward(tapOf(listener), &ChannelListenerMethods::on_state_changed, channel, state);
    }

    static void onMessageHeaders(belle_sip_channel_listener_t* listener, belle_sip_channel_t* channel,
                                 belle_sip_message_t* message)
    {
        forward(tapOf(listener), &ChannelListenerMethods::on_message_headers, channel, message);
    }

    static void onMessage(belle_sip_channel_listener_t* listener, belle_sip_channel_t* channel,
                          belle_sip_message_t* message)
    {
        SipChannelTap* tap = tapOf(listener);
        const struct addrinfo* address = belle_sip_channel_get_peer(channel);
        auto* peer = new SipChannelTap::Peer;
        peer->transport = QByteArray(belle_sip_channel_get_transport_name(channel)).toUpper();
        peer->host = numericHost(address);
        peer->port = portOf(address);
        peer->proxyChannel = belle_sip_object_data_get(BELLE_SIP_OBJECT(channel), kProxyChannelKey) != nullptr;
        belle_sip_object_data_set(BELLE_SIP_OBJECT(message), kPeerKey, peer, &deletePeer);
        if (tap->m_observer && !belle_sip_message_is_request(message) && cseqMethod(message) == "REGISTER")
            tap->m_observer(false, false, sipstack::messageText(message));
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
            tap->m_observer(true, true, sipstack::messageText(message));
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
                                      Observer registrationObserver)
{
    auto* tap = new SipChannelTap;
    tap->m_provider = provider;
    tap->m_observer = std::move(registrationObserver);
    tap->m_object = reinterpret_cast<Object*>(
        _belle_sip_object_new(sizeof(Object), SipChannelTapMethods::vptrOf()));
    tap->m_object->tap = tap;
    belle_sip_object_weak_ref(provider, &SipChannelTapMethods::onProviderGone, tap);
    belle_sip_listening_point_set_channel_listener(
        listeningPoint, reinterpret_cast<belle_sip_channel_listener_t*>(tap->m_object));
    return tap;
}

void SipChannelTap::release(SipChannelTap* tap)
{
    if (!tap)
        return;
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
