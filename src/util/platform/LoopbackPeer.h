#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace platform {

// The user who owns the other end of a TCP connection that a server of this
// process accepted on 127.0.0.1: the kernel's socket table (/proc/net/tcp)
// names the owner of every socket, so a loopback port can serve only its own
// user although any local user can connect to it. False when the peer's
// socket is not found (gone already, or not on this machine's loopback).
bool loopbackPeerOwner(quint16 serverPort, quint16 peerPort, uint* ownerId);
// The same over the text of a socket table as /proc/net/tcp shows it.
bool loopbackPeerOwnerIn(const QByteArray& table, quint16 serverPort, quint16 peerPort, uint* ownerId);

} // namespace platform
