#pragma once

#include "EventLoopWait.h"

#include <QString>
#include <QTcpSocket>

namespace kivo::test {

// The body of the next frame the automation port wrote to `client`, or empty
// when none began within `firstByteMs`.
inline QString nextApiFrame(QTcpSocket& client, int firstByteMs = 5000)
{
    if (!processEventsUntil([&] { return client.bytesAvailable() >= 6; }, firstByteMs))
        return QString();
    const int length = client.peek(6).toInt();
    if (!processEventsUntil([&] { return client.bytesAvailable() >= 6 + length; }))
        return QString();
    client.read(6);
    return QString::fromUtf8(client.read(length));
}

} // namespace kivo::test
