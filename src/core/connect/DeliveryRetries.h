#pragma once

#include <QHash>
#include <QtGlobal>

#include <set>
#include <utility>

namespace core::connect {

// The chat engine's memory of failed tries, beside what the rows store: the
// registration cycle a failure was counted in, and when an item may go again.
//
// A server restart answers every try for a while with a time-out (408), a
// transport error or a server error (5xx: a recipient's 503 reaches us as the
// proxy's 500) or, until the recipients have registered again, "Not Found"
// (404). Such a passing failure counts as a failed attempt at
// most once per registration cycle and is tried again with a growing pause,
// so a short outage never ends a deliverable message; repeated failures
// across cycles still end it. Any other failure counts every time.
//
// Times are milliseconds of the engine's steady clock. GUI thread only.
class DeliveryRetries
{
public:
    enum Kind : int {
        Message = 0,
        Ack,
        OpenedStatus,
        DeletedStatus,
        RecalledStatus,
    };

    struct Settings
    {
        // A registration starts a new cycle after a lost registration, or
        // when the current cycle is at least this old (so the registrations
        // the engine itself asks for after each 408 or 503 do not).
        qint64 minCycleMs = 5 * 60 * 1000;
        // After a registration, for this long a 404 may mean only that the
        // recipient has not registered again yet.
        qint64 notFoundAfterRegistrationMs = 60 * 1000;
        // The pause after the first failure in a row, doubled after each
        // further one up to the longest.
        qint64 firstPauseMs = 1000;
        qint64 longestPauseMs = 30 * 1000;
    };

    DeliveryRetries() = default;
    explicit DeliveryRetries(const Settings& settings) : m_settings(settings) {}

    void setSettings(const Settings& settings) { m_settings = settings; }
    const Settings& settings() const { return m_settings; }

    // A registration report. A registration that starts a new cycle makes
    // every waiting item due at once: what kept it from going may be over.
    void registered(qint64 nowMs);
    void registrationLost();
    // Every waiting item is due at once (the server just took a new
    // registration and handed over what it kept: worth a try).
    void endPauses();
    void endPause(Kind kind, int id);
    // The engine's clock was replaced: the times kept so far are of the old
    // one. The current cycle and registration are taken as of now.
    void clockChanged(qint64 nowMs);
    int cycle() const { return m_cycle; }

    // Whether a failure with this status may pass with an outage.
    bool isPassing(int status, qint64 nowMs) const;

    // One failure of the item. Returns whether it counts as a failed attempt:
    // a passing failure counts once per cycle, any other one always. A
    // passing failure, and any failure of a status message, starts (or
    // lengthens) the item's pause.
    bool failed(Kind kind, int id, bool passing, qint64 nowMs);
    // A try that neither failed nor succeeded (a status message taken by
    // someone other than the service): no count, only a pause.
    void pause(Kind kind, int id, qint64 nowMs);
    // Whether the item failed since it last succeeded, and how often.
    bool hasFailed(Kind kind, int id) const { return m_items.contains(key(kind, id)); }
    int failures(Kind kind, int id) const { return m_items.value(key(kind, id)).failures; }
    // Succeeded, ended, or no longer owed.
    void forget(Kind kind, int id);
    void clear();

    // Whether the item's pause is over (an item that never failed always is).
    bool isDue(Kind kind, int id, qint64 nowMs) const;
    // Milliseconds until the first waiting item is due; -1 when none waits.
    // Read from the items ordered by when they are due: every status of a
    // burst asks, and thousands may wait.
    qint64 nextDueInMs(qint64 nowMs) const;

private:
    struct Item
    {
        // Failures counted; tries that ended without success (the pause grows with them).
        int failures = 0;
        int tries = 0;
        int countedCycle = -1;
        qint64 dueAtMs = 0;
        // In m_dueOrder under dueAtMs.
        bool ordered = false;
    };
    void startPause(quint64 itemKey, Item* item, qint64 nowMs);
    // Every change of an item's due time goes through here, so the order
    // below stays the items' own.
    void setDue(quint64 itemKey, Item* item, qint64 dueAtMs);

    static quint64 key(Kind kind, int id) { return (quint64(kind) << 32) | quint32(id); }

    Settings m_settings;
    QHash<quint64, Item> m_items;
    // (due time, key) of every item with a pause set, earliest first.
    std::set<std::pair<qint64, quint64>> m_dueOrder;
    int m_cycle = 0;
    bool m_lost = true;
    qint64 m_cycleStartMs = 0;
    qint64 m_lastRegistrationMs = -1;
};

} // namespace core::connect
