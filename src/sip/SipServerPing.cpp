/*
 * Resolves a host, sends the four keep-alive bytes over the chosen transport and tells whether
 * they went out. UDP tries the addresses until the system takes a datagram; TCP and TLS share
 * connectStream and then part into sendAll and sendOverTls. One deadline, fixed at the start, is
 * handed down to the connecting, handshake and sending waits, which go through waitFor on a
 * non-blocking socket. No reply to the bytes is awaited, so over UDP success says nothing about
 * their arrival.
 */
#include "sip/SipServerPing.h"

#include <QFileInfo>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

namespace {

const char kKeepAlive[] = "\r\n\r\n";
// Not sizeof kKeepAlive, which is 5 with the terminating NUL.
const int kKeepAliveLength = 4;

using Clock = std::chrono::steady_clock;

// Owns a descriptor and closes it at the end of the scope, so early returns need no cleanup. -1
// means none, as 0 is a valid descriptor; setting fd to -1 gives the ownership away.
struct Socket
{
    int fd = -1;
    ~Socket()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Frees getaddrinfo's result; list stays null when the lookup was skipped.
struct AddressList
{
    addrinfo* list = nullptr;
    ~AddressList()
    {
        if (list)
            freeaddrinfo(list);
    }
};

// Not below 0, because poll takes a negative timeout as endless. With 0 it only checks the present
// state.
int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// True also when poll reports an error or a hang-up: the next call on the descriptor then tells
// what happened. After a signal the wait resumes with the time still left, so interruptions do not
// lengthen it.
bool waitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        pollfd poller{fd, events, 0};
        const int ready = poll(&poller, 1, remainingMs(deadline));
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

// A connected stream socket to one of the addresses, or -1.
int connectStream(const addrinfo* addresses, Clock::time_point deadline, QString* error)
{
    // The addresses share one deadline, so a slow attempt shortens the later ones. A later failure
    // overwrites the text of an earlier one.
    for (const addrinfo* ai = addresses; ai; ai = ai->ai_next) {
        Socket socket;
        socket.fd = ::socket(ai->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (socket.fd < 0)
            continue;
        if (::connect(socket.fd, ai->ai_addr, ai->ai_addrlen) != 0) {
            if (errno != EINPROGRESS) {
                *error = QStringLiteral("cannot connect: %1").arg(QString::fromLocal8Bit(strerror(errno)));
                continue;
            }
            if (!waitFor(socket.fd, POLLOUT, deadline)) {
                *error = QStringLiteral("cannot connect: timed out");
                continue;
            }
            // Being writable only means that the attempt has ended; SO_ERROR holds its outcome, 0
            // for a connection.
            int failure = 0;
            socklen_t length = sizeof failure;
            getsockopt(socket.fd, SOL_SOCKET, SO_ERROR, &failure, &length);
            if (failure != 0) {
                *error = QStringLiteral("cannot connect: %1").arg(QString::fromLocal8Bit(strerror(failure)));
                continue;
            }
        }
        // Taken out of the guard, which would close the connection on return. The caller owns it
        // from here.
        const int fd = socket.fd;
        socket.fd = -1;
        return fd;
    }
    return -1;
}

bool sendAll(int fd, Clock::time_point deadline, QString* error)
{
    int sent = 0;
    while (sent < kKeepAliveLength) {
        // send may take only a part: after 1 byte the next round starts at offset 1 with 3 left.
        // MSG_NOSIGNAL turns a connection closed by the peer into an error here instead of a
        // SIGPIPE, which would end the process.
        const ssize_t n =
            ::send(fd, kKeepAlive + sent, static_cast<size_t>(kKeepAliveLength - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<int>(n);
            continue;
        }
        // A full send buffer or a signal is no failure; the send is repeated once the socket is
        // writable.
        if (n < 0 && (errno == EAGAIN || errno == EINTR) && waitFor(fd, POLLOUT, deadline))
            continue;
        *error = QStringLiteral("cannot send: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    return true;
}

// Reading takes the entries out of the thread's OpenSSL queue, oldest first, so a second call in a
// row returns an empty text.
QString openSslErrors()
{
    QString text;
    while (const unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        if (!text.isEmpty())
            text += QStringLiteral("; ");
        text += QString::fromLatin1(buffer);
    }
    return text;
}

// Runs one TLS step until it is done, the peer fails it or time is up.
template <typename Step> bool tlsStep(SSL* ssl, int fd, Clock::time_point deadline, Step step)
{
    // On a non-blocking socket OpenSSL may stop halfway and wants the same call again once the
    // socket is ready. The direction it names counts, not the kind of step: a write may have to
    // wait for reading. The step must therefore be repeatable with the same arguments.
    for (;;) {
        const int result = step();
        if (result > 0)
            return true;
        const int reason = SSL_get_error(ssl, result);
        if (reason == SSL_ERROR_WANT_READ && waitFor(fd, POLLIN, deadline))
            continue;
        if (reason == SSL_ERROR_WANT_WRITE && waitFor(fd, POLLOUT, deadline))
            continue;
        return false;
    }
}

bool sendOverTls(int fd, const QByteArray& host, const QString& roots, Clock::time_point deadline,
                 QString* error)
{
    // Entries left by earlier calls on this thread would mislead SSL_get_error and turn up in our
    // error texts.
    ERR_clear_error();
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    if (!context) {
        *error = QStringLiteral("no TLS context: ") + openSslErrors();
        return false;
    }
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    // With this mode a failed check of the chain or the host ends the handshake, so a successful
    // SSL_connect includes both. SSL_new takes over the context's settings, which is why they come
    // before it.
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    bool trusted;
    if (roots.isEmpty()) {
        trusted = SSL_CTX_set_default_verify_paths(context.get()) == 1;
    } else {
        const QByteArray path = roots.toLocal8Bit();
        // OpenSSL takes a file of certificates and a directory of them in different arguments.
        trusted = QFileInfo(roots).isDir()
                      ? SSL_CTX_load_verify_locations(context.get(), nullptr, path.constData()) == 1
                      : SSL_CTX_load_verify_locations(context.get(), path.constData(), nullptr) == 1;
    }
    if (!trusted) {
        *error = QStringLiteral("cannot read the trusted roots: ") + openSslErrors();
        return false;
    }
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), SSL_free);
    SSL_set_fd(ssl.get(), fd);
    // The certificate must name the host the ping was meant for.
    in6_addr ip6;
    in_addr ip4;
    const bool isAddress =
        inet_pton(AF_INET, host.constData(), &ip4) == 1 || inet_pton(AF_INET6, host.constData(), &ip6) == 1;
    // An address is compared with the certificate's IP entries and sent without SNI, which carries
    // host names only.
    if (isAddress) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), host.constData());
    } else {
        SSL_set_tlsext_host_name(ssl.get(), host.constData());
        SSL_set1_host(ssl.get(), host.constData());
    }
    if (!tlsStep(ssl.get(), fd, deadline, [&] { return SSL_connect(ssl.get()); })) {
        // Tells a rejected certificate from other failures; it is also X509_V_OK when the
        // handshake broke off before any certificate was checked.
        const long verified = SSL_get_verify_result(ssl.get());
        *error = verified != X509_V_OK ? QStringLiteral("server not trusted: ") +
                                             QString::fromLatin1(X509_verify_cert_error_string(verified))
                                       : QStringLiteral("TLS handshake failed: ") + openSslErrors();
        return false;
    }
    if (!tlsStep(ssl.get(), fd, deadline,
                 [&] { return SSL_write(ssl.get(), kKeepAlive, kKeepAliveLength); })) {
        *error = QStringLiteral("cannot send over TLS: ") + openSslErrors();
        return false;
    }
    // Only sends our closing notice. The peer's is not awaited and the result does not matter, as
    // the bytes are already written.
    SSL_shutdown(ssl.get());
    return true;
}

} // namespace

SipServerPing::Result SipServerPing::send(const QByteArray& host, quint16 port, const SipTransport& transport,
                                          const QString& tlsRootCertificates, int timeoutMs, QString* error)
{
    QString ignored;
    // The helpers write through this pointer unchecked, so a caller's null error is replaced by a
    // local string.
    QString* why = error ? error : &ignored;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(qMax(0, timeoutMs));
    addrinfo hints{};
    hints.ai_family = transport.ipv6 ? AF_INET6 : AF_INET;
    hints.ai_socktype = transport.protocol == SipTransport::Udp ? SOCK_DGRAM : SOCK_STREAM;
    AddressList addresses;
    // An empty host or port 0 takes the same path as an unknown name, without a lookup.
    const int resolved =
        host.isEmpty() || port == 0
            ? EAI_NONAME
            : getaddrinfo(host.constData(), QByteArray::number(port).constData(), &hints, &addresses.list);
    if (resolved != 0 || !addresses.list) {
        *why = QString::fromLocal8Bit(gai_strerror(resolved));
        return Unresolved;
    }

    if (transport.protocol == SipTransport::Udp) {
        for (const addrinfo* ai = addresses.list; ai; ai = ai->ai_next) {
            Socket socket;
            socket.fd = ::socket(ai->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (socket.fd >= 0 && ::sendto(socket.fd, kKeepAlive, kKeepAliveLength, 0, ai->ai_addr,
                                           ai->ai_addrlen) == kKeepAliveLength)
                return Sent;
            *why = QStringLiteral("cannot send: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        }
        return Failed;
    }

    Socket socket;
    socket.fd = connectStream(addresses.list, deadline, why);
    if (socket.fd < 0)
        return Failed;
    // Any protocol other than Udp and Tcp goes over TLS, which gets the host as given because the
    // certificate is checked against it.
    const bool sent = transport.protocol == SipTransport::Tcp
                          ? sendAll(socket.fd, deadline, why)
                          : sendOverTls(socket.fd, host, tlsRootCertificates, deadline, why);
    return sent ? Sent : Failed;
}
