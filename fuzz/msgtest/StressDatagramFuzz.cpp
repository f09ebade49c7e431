#include "FuzzTargets.h"

#include "debug/msgtest/StressDatagram.h"

namespace kivo::fuzz {

// Any bytes on the stress test's port: read as a datagram with no reason
// given, or dropped with at least one; what was read writes bytes that read
// back to the same datagram.
int stressDatagram(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    QStringList errors;
    const msgtest::StressDatagram d = msgtest::StressDatagram::decode(bytes, &errors);
    if (d.type == msgtest::InvalidDatagram) {
        require(!errors.isEmpty(), "a dropped datagram without a reason");
        return 0;
    }
    require(errors.isEmpty(), "a datagram read with an error");
    const QByteArray written = d.encode();
    QStringList again;
    const msgtest::StressDatagram back = msgtest::StressDatagram::decode(written, &again);
    require(again.isEmpty() && back.type == d.type, "what was read does not read back");
    require(back.encode() == written, "what was read does not write the same bytes twice");
    return 0;
}

} // namespace kivo::fuzz
