#include "FuzzTargets.h"

#include "sip/KivoSip.h"
#include "sip/MessageStatusEvent.h"

#include <QCoreApplication>
#include <QStringList>

#include <memory>

namespace kivo::fuzz {

namespace {

// Every key a status, reginfo or dump event is read by.
const char* const eventKeys[] = {"id",           "delivered-to", "rcount", "dcount", "delivered-at",
                                 "recipient-id", "status",       "status-code", "at", "by",
                                 "count",        "reason",       "tse",    "pending-messages"};

bool isBlank(QChar c)
{
    return c.isSpace();
}

} // namespace

int statusEventText(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const MessageStatusEvent event(text);
    // The NOTIFY path appends the last ";", the paged download does not: the
    // same event either way.
    const MessageStatusEvent ended(text + QLatin1Char(';'));
    require(event.kind() == event.text(QStringLiteral("id")), "the kind is not the id parameter");
    require(event.bareStatusCode() >= 0, "a negative bare status code");
    require(ended.bareStatusCode() == event.bareStatusCode(), "a final ';' changes the bare status code");
    for (const char* name : eventKeys) {
        const QString key = QLatin1String(name);
        const QString value = event.text(key);
        require(event.has(key) || value.isEmpty(), "a missing key has a value");
        require(!value.contains(QLatin1Char(';')), "a value runs past its ';'");
        require(value.isEmpty() || (!isBlank(value.front()) && !isBlank(value.back())),
                "a value keeps blanks around it");
        require(ended.has(key) == event.has(key) && ended.text(key) == value, "a final ';' changes a value");
        qint64 number = -1;
        const bool isNumber = event.number(key, &number);
        require(isNumber || number == 0, "an unreadable number is not 0");
        require(!isNumber || !value.isEmpty(), "a number read from an empty value");
    }
    return 0;
}

int notifyEvents(const uint8_t* data, size_t size)
{
    ensureApplication();
    // A layer that is never started: the events reach it as the NOTIFY
    // handling hands them over, and its queued calls run on this thread.
    static std::unique_ptr<KivoSip> layer = [] {
        KivoSip::setIgnoreTraffic(false, nullptr);
        return std::make_unique<KivoSip>();
    }();
    static int callIds = 0;

    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const int deltaBefore = layer->serverTimeDelta();
    const int receivedBefore = layer->receivedMessagesAndNotifiesCount();
    const QStringList events = text.split(QLatin1Char('\n'));
    // What the events say is read by the layer's own parser: a key may stand
    // with blanks before its '=', so the raw text cannot tell.
    bool anyKind = false;
    bool anyTse = false;
    for (const QString& event : events) {
        const MessageStatusEvent parsed(event + QLatin1Char(';'));
        anyKind = anyKind || !parsed.kind().isEmpty();
        anyTse = anyTse || parsed.has(QStringLiteral("tse"));
    }
    int cseq = 0;
    for (const QString& event : events) {
        // The header value as the NOTIFY handling passes it: one ";" added,
        // the status code from the Event header, absent here.
        layer->processEvent(QStringLiteral("fuzz-%1").arg(++callIds), event + QLatin1Char(';'), 0, ++cseq);
    }
    QCoreApplication::sendPostedEvents();

    require(layer->pendingMessagesAndNotifiesCount() >= 0, "a negative pending count");
    require(layer->receivedMessagesAndNotifiesCount() >= 0, "a negative received count");
    if (!anyTse)
        require(layer->serverTimeDelta() == deltaBefore, "the server clock moved without a tse");
    if (!anyKind)
        require(layer->receivedMessagesAndNotifiesCount() == receivedBefore,
                "an event without a kind was counted");
    return 0;
}

} // namespace kivo::fuzz
