#include "FuzzTargets.h"

#include "sip/SipChannelTap.h"
#include "sip/SipHeaderMap.h"

#include <belle-sip/belle-sip.h>

#include <QByteArray>

#include <strings.h>

#include <memory>

namespace kivo::fuzz {

namespace {

// Every header belle-sip acts on when it reads a body, in the spellings a
// peer may write it.
const char* const kBodyHeaders[] = {
    "Content-Encoding: deflate",     "e: deflate",          "E: gzip",
    "content-encoding: DEFLATE",     "CONTENT-ENCODING: identity",
    "Content-Type: multipart/mixed", "c: multipart/mixed;boundary=x",
    "content-type: MULTIPART/related;boundary=\"b\"",
};

// What belle-sip makes of the bytes the tap lets through: its parser, and
// the body rule over what it filed. Whatever it would inflate or split, the
// rule refuses.
void readAsBelleSip(const QByteArray& bytes)
{
    // What belle-sip's parser makes unowned, a header it gave up on
    // included, goes with this pool: no main loop of belle-sip releases it
    // here.
    belle_sip_object_pool_t* pool = belle_sip_object_pool_push();
    const std::shared_ptr<void> popPool(nullptr, [pool](void*) { belle_sip_object_unref(pool); });
    size_t read = 0;
    belle_sip_message_t* message = belle_sip_message_parse_raw(bytes.constData(), static_cast<size_t>(bytes.size()), &read);
    if (!message)
        return;
    belle_sip_object_ref(message);
    const int refusal = SipChannelTap::refusalOf(message);
    require(refusal == 0 || refusal == 415, "a body refused with another status");
    if (belle_sip_message_get_header(message, "Content-Encoding"))
        require(refusal == 415, "an encoding belle-sip would undo was not refused");
    belle_sip_header_content_type_t* type =
        belle_sip_message_get_header_by_type(message, belle_sip_header_content_type_t);
    const char* media = type ? belle_sip_header_content_type_get_type(type) : nullptr;
    if (media && strcasecmp(media, "multipart") == 0)
        require(refusal == 415, "parts belle-sip would split were not refused");
    belle_sip_object_unref(message);
}

} // namespace

// The input is one datagram as the tap's screen receives it: screened, then
// what the screen lets through read as belle-sip reads it, as it came and
// with each header belle-sip acts on a body by written after its start line.
int peerBytes(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        belle_sip_set_log_level(BELLE_SIP_LOG_FATAL);
        return true;
    }();
    (void)quiet;
    const QByteArray datagram(reinterpret_cast<const char*>(data), static_cast<int>(size));
    QByteArray readable;
    QByteArray why;
    const int status = SipChannelTap::screenDatagram(datagram, &readable, &why);
    require(status == 0 || status == 400 || status == -1, "a datagram screened to another status");
    require((status == 0) == why.isEmpty(), "a refusal without its reason, or a reason without one");
    if (status == -1)
        return 0;
    if (status == 400) {
        require(readable.endsWith("Content-Length: 0\r\n\r\n"), "a refused datagram read with a body");
        require(readable.indexOf("\r\n\r\n") == readable.size() - 4, "a refused datagram read as two messages");
        require(!readable.contains('\0'), "a refused datagram read with a NUL");
        require(readable.size() <= datagram.size() + 24, "a refused datagram read as more than it was");
        QByteArray again;
        require(SipChannelTap::screenDatagram(readable, &again, &why) == 0, "the head of a refusal refused again");
    }
    const QByteArray passed = status == 0 ? datagram : readable;
    readAsBelleSip(passed);
    const int lineEnd = passed.indexOf("\r\n");
    if (lineEnd < 0)
        return 0;
    for (const char* header : kBodyHeaders) {
        QByteArray withHeader = passed;
        withHeader.insert(lineEnd + 2, QByteArray(header) + "\r\n");
        readAsBelleSip(withHeader);
    }
    return 0;
}

} // namespace kivo::fuzz
