#pragma once

#include <QtGlobal>

// Qt 5's HTTP stack writes a request's headers and its body in two writes, the
// body only after a round trip through the thread that made the request, and
// offers no way to turn off Nagle's algorithm on its sockets. Against a server
// that delays its ACK until it has the whole request, every POST then waits
// about 40 ms for that ACK. A kept-alive connection opened ahead of time does
// not help: the wait is per request, not per connection. These functions set
// TCP_NODELAY on the process's own TCP connections, found by their peer port;
// SwitchableNetworkAccessManager calls them.
namespace LowDelaySockets {

struct Count
{
    int connections = 0;
    int lowDelay = 0;
};

// The TCP connections of this process whose peer port is `port`, and how many
// of them have TCP_NODELAY set.
Count connectionsToPort(quint16 port);

// Sets TCP_NODELAY on every TCP connection of this process whose peer port is
// `port` and returns how many it changed. Another connection of ours to the
// same port gets it too, which only sends its small writes sooner.
int setOnConnectionsToPort(quint16 port);

} // namespace LowDelaySockets
